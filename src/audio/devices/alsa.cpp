/*
 * Talks to ALSA directly: it lists PCMs, finds a usable default configuration for a device, and
 * runs streams that pass interleaved frames to or from callbacks. AlsaHost builds its device list
 * from libasound's name hints, and the AlsaDevice objects it returns hold no open PCM, so every
 * configuration query opens one for a moment. Building a stream negotiates the hardware parameters
 * and hands the open handle to AlsaStream, which stays idle until play() starts its thread. From
 * then on that thread does the waiting, the transfers and the error recovery, and the destructor
 * joins it before the handle is closed.
 */
#include "audio/devices/alsa.hpp"

#include "audio/devices/pulse_host.hpp"

#include "base/runtime/thread.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace velmora::audio {

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  // Reached for a value outside the listed enumerators. With no default case, compiler warnings
  // can point out an enumerator added later.
  return "?";
}

namespace {

// libasound reports plugin failures (missing OSS, no card 0 ...) on stderr
// while we merely probe devices; those are answered through return codes.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// The error handler is global to libasound, so it is set once per process. open_pcm() and
// read_hints() both come through here before their first library call, and concurrent first
// callers wait until the handler is in place.
void init_alsa_once() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&quiet_alsa_errors); });
}

// The pulse plugin accepts absurd rates; the rest of the pipeline works in
// 10 ms frames and needs at least one sample per frame.
constexpr uint32_t kMinStreamRate = 100;

struct Mapping {
  SampleFormat ours;
  snd_pcm_format_t alsa;
};

// In order of preference for a device's default configuration.
constexpr Mapping kFormats[] = {
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE}, {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},   {SampleFormat::I24, SND_PCM_FORMAT_S24_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},   {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},        {SampleFormat::U32, SND_PCM_FORMAT_U32_LE},
    {SampleFormat::U24, SND_PCM_FORMAT_U24_LE},   {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64_LE},
};

// Empty for formats without a row in kFormats: I64, U64 and the DSD ones.
std::optional<snd_pcm_format_t> to_alsa(SampleFormat f) {
  for (const auto& m : kFormats)
    if (m.ours == f) return m.alsa;
  return std::nullopt;
}

// Takes a negative libasound result and negates it to compare with errno values: -ENODEV becomes
// ENODEV and gives DeviceNotAvailable. recover() handles -EPIPE, -ESTRPIPE and -EAGAIN from waits
// and transfers itself before it classifies what is left.
StreamErrorKind kind_of(int err) {
  switch (-err) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case EIO:
    case ECONNREFUSED:
    case ECONNRESET: return StreamErrorKind::DeviceNotAvailable;
    case EBADFD: return StreamErrorKind::StreamInvalidated;
    default: return StreamErrorKind::Other;
  }
}

std::string err_text(int err) { return snd_strerror(err); }

// Ties the close to the handle's lifetime, so the many early error returns in default_config() and
// build() need no cleanup of their own.
struct PcmCloser {
  void operator()(snd_pcm_t* p) const {
    if (p) snd_pcm_close(p);
  }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// The id goes in front of the error text, so a caller can pass the message on unchanged. With
// SND_PCM_NONBLOCK a busy device fails at once instead of making the caller wait, and later reads
// and writes on the handle return -EAGAIN rather than block.
std::expected<PcmHandle, std::string> open_pcm(const std::string& id, snd_pcm_stream_t dir, int mode) {
  init_alsa_once();
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, id.c_str(), dir, mode);
  if (r < 0) return std::unexpected(fmt::format("{}: {}", id, err_text(r)));
  return PcmHandle(pcm);
}

// Inspects the full range of what the PCM offers without installing any parameters; the temporary
// handle closes on return.
std::expected<StreamConfig, std::string> default_config(const std::string& id, snd_pcm_stream_t dir) {
  auto pcm = open_pcm(id, dir, SND_PCM_NONBLOCK);
  if (!pcm) return std::unexpected(pcm.error());
  snd_pcm_hw_params_t* hw = nullptr;
  // Allocated on this function's stack, so no return path has to free it, and it must not outlive
  // the call.
  snd_pcm_hw_params_alloca(&hw);
  int r = snd_pcm_hw_params_any(pcm->get(), hw);
  if (r < 0) return std::unexpected(fmt::format("{}: {}", id, err_text(r)));
  StreamConfig cfg;
  bool have_format = false;
  for (const auto& m : kFormats) {
    if (snd_pcm_hw_params_test_format(pcm->get(), hw, m.alsa) == 0) {
      cfg.format = m.ours;
      have_format = true;
      break;
    }
  }
  if (!have_format) return std::unexpected(fmt::format("{}: no supported sample format", id));
  unsigned cmin = 0, cmax = 0;
  snd_pcm_hw_params_get_channels_min(hw, &cmin);
  snd_pcm_hw_params_get_channels_max(hw, &cmax);
  // Stereo whenever the range allows it, otherwise the fewest channels: 1 to 32 gives 2, 4 to 8
  // gives 4, and 1 to 1 gives 1. A minimum still at zero becomes mono on the next line.
  unsigned ch = (cmin <= 2 && 2 <= cmax) ? 2 : cmin;
  if (ch == 0) ch = 1;
  cfg.channels = static_cast<uint16_t>(std::min(ch, 65535u));
  unsigned rmin = 0, rmax = 0;
  int d = 0;
  snd_pcm_hw_params_get_rate_min(hw, &rmin, &d);
  snd_pcm_hw_params_get_rate_max(hw, &rmax, &d);
  // The highest rate is the fallback when neither common rate fits: 8000 to 192000 gives 48000,
  // 8000 to 44100 gives 44100, and 8000 to 16000 gives 16000.
  unsigned rate = rmax;
  for (unsigned want : {48000u, 44100u}) {
    if (rmin <= want && want <= rmax) {
      rate = want;
      break;
    }
  }
  cfg.sample_rate = rate;
  return cfg;
}

class AlsaDevice : public AudioDevice {
 public:
  AlsaDevice(std::string id, std::optional<std::string> desc) : id_(std::move(id)), desc_(std::move(desc)) {}
  std::string id() const override { return id_; }
  std::optional<std::string> description() const override { return desc_; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    return default_config(id_, SND_PCM_STREAM_CAPTURE);
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    return default_config(id_, SND_PCM_STREAM_PLAYBACK);
  }

 private:
  std::string id_;
  std::optional<std::string> desc_;
};

// One stream: a thread that waits on the PCM and moves one period per turn
// between the device and the data callback.
class AlsaStream : public AudioStream {
 public:
  // Takes over an already configured PCM. The host passes a callback for one direction and null
  // for the other, and `output` decides which one run() calls.
  AlsaStream(PcmHandle pcm, StreamConfig cfg, snd_pcm_uframes_t period, bool output, OutputCallback out_cb,
             InputCallback in_cb, ErrorCallback err_cb)
      : pcm_(std::move(pcm)),
        cfg_(cfg),
        period_(period),
        output_(output),
        out_cb_(std::move(out_cb)),
        in_cb_(std::move(in_cb)),
        err_cb_(std::move(err_cb)) {}

  ~AlsaStream() override {
    {
      // Setting the flag under the mutex closes the gap between the sleeper's test of stop_ and
      // its actual wait; without it the notification could fall into that gap and the sleep would
      // run its full time.
      std::lock_guard lock(sleep_mu_);
      stop_.store(true);
    }
    sleep_cv_.notify_all();
    // The thread uses the PCM and the callbacks, so it has to end before the PCM is dropped and
    // the members are destroyed.
    if (thread_.joinable()) thread_.join();
    if (pcm_) snd_pcm_drop(pcm_.get());
  }

  uint64_t wakeups() const override { return wakeups_.load(std::memory_order_relaxed); }

  std::expected<void, std::string> play() override {
    // A stream has at most one thread; playing it again is a successful no-op.
    if (thread_.joinable()) return {};
    int r = snd_pcm_prepare(pcm_.get());
    if (r < 0) return std::unexpected(err_text(r));
    // Capturing `this` holds because the destructor joins the thread.
    auto t = runtime::spawn_thread(output_ ? "vt-alsa-out" : "vt-alsa-in", [this] { run(); });
    if (!t) return std::unexpected(t.error());
    thread_ = std::move(*t);
    return {};
  }

 private:
  // Runs on the stream's own thread, as recover() is its one caller, so the error callback must
  // not count on the thread that built the stream.
  void report(StreamErrorKind kind, std::string text) {
    if (err_cb_) err_cb_(StreamError{kind, std::move(text)});
  }

  // Recovers from an xrun or a suspend; false when the stream is finished.
  bool recover(int err) {
    if (err == -EPIPE) {
      report(StreamErrorKind::Xrun, output_ ? "buffer underrun" : "buffer overrun");
      int r = snd_pcm_prepare(pcm_.get());
      if (r < 0) {
        report(kind_of(r), err_text(r));
        return false;
      }
      // A prepared capture PCM has to be started explicitly, while playback starts from the writes
      // that follow.
      if (!output_) snd_pcm_start(pcm_.get());
      return true;
    }
    if (err == -ESTRPIPE) {
      int r;
      // The driver answers -EAGAIN while the resume is still pending. Checking stop_ keeps a long
      // suspend from holding up the destructor.
      while ((r = snd_pcm_resume(pcm_.get())) == -EAGAIN && !stop_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Hardware that cannot resume where it left off returns another error, and a fresh prepare
      // replaces the resume.
      if (r < 0) r = snd_pcm_prepare(pcm_.get());
      if (r < 0) {
        report(kind_of(r), err_text(r));
        return false;
      }
      return true;
    }
    if (err == -EAGAIN) return true;
    report(kind_of(err), err_text(err));
    return false;
  }

  // Waits until `frames` more frames should be there (two milliseconds of margin,
  // so that one wake-up finds the period complete); a stop ends the wait.
  void sleep_for_frames(snd_pcm_uframes_t frames) {
    // At 48000 Hz with a 960-frame period and 240 frames there, 720 are missing: 720 * 1000000 /
    // 48000 = 15000 us, plus 2000, sleeps 17 ms. The division relies on build() having refused
    // rates below kMinStreamRate.
    const auto us = std::chrono::microseconds(
        static_cast<int64_t>(std::min(frames, period_)) * 1000000 / static_cast<int64_t>(cfg_.sample_rate) + 2000);
    std::unique_lock lock(sleep_mu_);
    sleep_cv_.wait_for(lock, us, [this] { return stop_.load(); });
  }

  void run() {
    runtime::set_current_thread_name(output_ ? "vt-alsa-out" : "vt-alsa-in");
    // Frames times channels, as the data is interleaved: 960 stereo frames take 1920 samples. Just
    // the buffer of the stream's format gets this size, and it is reused for every period.
    const size_t samples = period_ * cfg_.channels;
    const bool f32 = cfg_.format == SampleFormat::F32;
    std::vector<float> fbuf(f32 ? samples : 0);
    std::vector<int16_t> ibuf(f32 ? 0 : samples);
    snd_pcm_t* pcm = pcm_.get();
    if (!output_) snd_pcm_start(pcm);
    while (!stop_.load()) {
      // The 100 ms limit bounds how long a silent device can delay a stop. A timeout returns 0 and
      // goes on to the frame count below like a normal wake-up.
      int w = snd_pcm_wait(pcm, 100);
      if (stop_.load()) break;
      if (w < 0) {
        if (!recover(w)) return;
        continue;
      }
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      if (avail < 0) {
        if (!recover(static_cast<int>(avail))) return;
        continue;
      }
      // Relaxed is enough: the counter is a statistic and orders no other data. Timeouts of the
      // wait count too, failed waits do not.
      wakeups_.fetch_add(1, std::memory_order_relaxed);
      if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
        // The sound server's plugin wakes the poll as soon as any audio has
        // arrived (or any room has freed), not when a whole period has: polling
        // again at once would spin until the period is complete. Sleep for the
        // rest of the period instead.
        sleep_for_frames(period_ - static_cast<snd_pcm_uframes_t>(avail));
        continue;
      }
      // Moves all whole periods at hand before waiting again: with 2400 frames and a period of 960
      // it takes two turns and leaves 480 for later.
      while (!stop_.load() && static_cast<snd_pcm_uframes_t>(avail) >= period_) {
        snd_pcm_sframes_t n;
        if (output_) {
          if (f32) {
            out_cb_(std::span<float>(fbuf));
            n = snd_pcm_writei(pcm, fbuf.data(), period_);
          } else {
            out_cb_(std::span<int16_t>(ibuf));
            n = snd_pcm_writei(pcm, ibuf.data(), period_);
          }
        } else {
          n = f32 ? snd_pcm_readi(pcm, fbuf.data(), period_) : snd_pcm_readi(pcm, ibuf.data(), period_);
          if (n > 0) {
            // A read may return less than a period, so the callback gets just the samples that
            // arrived: 480 stereo frames make 960. The span points into the reused buffer and
            // holds for the duration of the call.
            const size_t got = static_cast<size_t>(n) * cfg_.channels;
            if (f32) in_cb_(std::span<const float>(fbuf.data(), got));
            else in_cb_(std::span<const int16_t>(ibuf.data(), got));
          }
        }
        if (n < 0) {
          if (!recover(static_cast<int>(n))) return;
          // After a recovery the frame count is out of date, so go back to the wait and ask again.
          break;
        }
        avail -= n;
      }
    }
  }

  PcmHandle pcm_;
  StreamConfig cfg_;
  // In frames, not samples, as read back from the device, so it may differ from the 20 ms asked
  // for.
  snd_pcm_uframes_t period_;
  bool output_;
  OutputCallback out_cb_;
  InputCallback in_cb_;
  ErrorCallback err_cb_;
  // Goes from false to true once and is not reset, so a stopped stream cannot be played again.
  std::atomic<bool> stop_{false};
  std::mutex sleep_mu_;
  std::condition_variable sleep_cv_;
  std::atomic<uint64_t> wakeups_{0};
  runtime::NamedThread thread_;
};

struct Hint {
  std::string name;
  std::optional<std::string> desc;
  // "Input" or "Output"; absent when the PCM serves both directions.
  std::optional<std::string> ioid;
};

// Copies the hints of all cards (-1) into owned strings, so nothing returned points into
// libasound's list.
std::expected<std::vector<Hint>, std::string> read_hints() {
  init_alsa_once();
  void** hints = nullptr;
  int r = snd_device_name_hint(-1, "pcm", &hints);
  if (r < 0) return std::unexpected(err_text(r));
  std::vector<Hint> out;
  auto take = [](void* h, const char* key) -> std::optional<std::string> {
    char* v = snd_device_name_get_hint(h, key);
    if (!v) return std::nullopt;
    std::string s(v);
    // libasound allocates each hint string for the caller, who has to free it.
    free(v);
    return s;
  };
  // The list ends with a null pointer.
  for (void** p = hints; *p; ++p) {
    auto name = take(*p, "NAME");
    if (!name) continue;
    out.push_back(Hint{*name, take(*p, "DESC"), take(*p, "IOID")});
  }
  snd_device_name_free_hint(hints);
  return out;
}

constexpr auto kDefaultDescriptionAge = std::chrono::seconds(5);

class AlsaHost : public AudioHost {
 public:
  std::string name() const override { return "Alsa"; }

  // An AlsaDevice carries no direction; that is chosen when the PCM is opened, so one answer
  // serves both defaults.
  DevicePtr default_input_device() override { return default_device(); }
  DevicePtr default_output_device() override { return default_device(); }

  std::expected<std::vector<DevicePtr>, std::string> input_devices() override {
    return devices(SND_PCM_STREAM_CAPTURE, "Input");
  }
  std::expected<std::vector<DevicePtr>, std::string> output_devices() override {
    return devices(SND_PCM_STREAM_PLAYBACK, "Output");
  }

  std::expected<StreamPtr, std::string> build_output_stream(const DevicePtr& device, const StreamConfig& config,
                                                            OutputCallback data, ErrorCallback error) override {
    return build(device, config, true, std::move(data), nullptr, std::move(error));
  }
  std::expected<StreamPtr, std::string> build_input_stream(const DevicePtr& device, const StreamConfig& config,
                                                           InputCallback data, ErrorCallback error) override {
    return build(device, config, false, nullptr, std::move(data), std::move(error));
  }

 private:
  // The default device is always "default"; only its description comes from
  // the device hints, and reading them costs several milliseconds of CPU
  // (libasound evaluates its configuration afresh, plugin hooks included)
  // while the audio thread asks for both defaults several times a second.
  // The description is read again once it is a few seconds old.
  DevicePtr default_device() {
    // Held during the read as well, so callers arriving together share one slow read instead of
    // each doing their own.
    std::lock_guard lock(default_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!default_read_ || now - *default_read_ >= kDefaultDescriptionAge) {
      std::optional<std::string> desc;
      if (auto hints = read_hints()) {
        for (auto& h : *hints)
          if (h.name == "default") desc = h.desc;
      }
      // A failed read also lands here: it clears the description and stamps the time, so the next
      // attempt waits for the full age instead of coming with every call.
      default_desc_ = std::move(desc);
      default_read_ = now;
    }
    return std::make_shared<AlsaDevice>("default", default_desc_);
  }

  std::expected<std::vector<DevicePtr>, std::string> devices(snd_pcm_stream_t dir, std::string_view ioid) {
    auto hints = read_hints();
    if (!hints) return std::unexpected(hints.error());
    std::vector<DevicePtr> out;
    for (auto& h : *hints) {
      // A hint without a direction is tried for both.
      if (h.ioid && *h.ioid != ioid) continue;
      // A hint is only a promise; the device supports the direction when it opens.
      if (!open_pcm(h.name, dir, SND_PCM_NONBLOCK)) continue;
      out.push_back(std::make_shared<AlsaDevice>(h.name, h.desc));
    }
    return out;
  }

  std::expected<StreamPtr, std::string> build(const DevicePtr& device, const StreamConfig& cfg, bool output,
                                              OutputCallback out_cb, InputCallback in_cb, ErrorCallback err_cb) {
    if (!device) return std::unexpected(std::string("no device"));
    if (cfg.sample_rate < kMinStreamRate)
      return std::unexpected(fmt::format("taxa de amostragem não suportada: {} Hz", cfg.sample_rate));
    // The stream's thread has buffers for float and 16-bit samples alone, while default_config()
    // may report other formats. Both accepted formats have a row in kFormats, which the unchecked
    // to_alsa() result below depends on.
    if (cfg.format != SampleFormat::F32 && cfg.format != SampleFormat::I16)
      return std::unexpected(fmt::format("formato não suportado: {}", sample_format_name(cfg.format)));
    const std::string id = device->id();
    auto pcm = open_pcm(id, output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (!pcm) return std::unexpected(pcm.error());
    snd_pcm_t* p = pcm->get();
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int r;
    auto fail = [&](int err) { return std::unexpected(fmt::format("{}: {}", id, err_text(err))); };
    // Starts from everything the PCM can do; each setter then narrows what is left, so a
    // combination that cannot work fails at the first setting that does not fit.
    if ((r = snd_pcm_hw_params_any(p, hw)) < 0) return fail(r);
    if ((r = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return fail(r);
    if ((r = snd_pcm_hw_params_set_format(p, hw, *to_alsa(cfg.format))) < 0) return fail(r);
    if ((r = snd_pcm_hw_params_set_channels(p, hw, cfg.channels)) < 0) return fail(r);
    // Asks for the exact rate and fails otherwise, so the rate in `cfg` stays true for the
    // stream's timing.
    if ((r = snd_pcm_hw_params_set_rate(p, hw, cfg.sample_rate, 0)) < 0) return fail(r);
    // 20 ms periods in an 80 ms buffer: low latency for the echo reference,
    // room enough for a scheduling hiccup.
    unsigned buffer_us = 80000, period_us = 20000;
    int dir = 0;
    // The buffer and period times are wishes: the nearest possible values are taken, and a refusal
    // here does not fail the build.
    snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer_us, &dir);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(p, hw, &period_us, &dir);
    if ((r = snd_pcm_hw_params(p, hw)) < 0) return fail(r);
    snd_pcm_uframes_t period = 0;
    dir = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    // 20 ms worked out from the rate when the device reports no period: 48000 / 50 = 960 frames.
    // The transfer loop needs a period above zero to make progress.
    if (period == 0) period = std::max<snd_pcm_uframes_t>(cfg.sample_rate / 50, 1);
    return StreamPtr(
        new AlsaStream(std::move(*pcm), cfg, period, output, std::move(out_cb), std::move(in_cb), std::move(err_cb)));
  }

  // Guards the two cached fields below.
  std::mutex default_mu_;
  std::optional<std::chrono::steady_clock::time_point> default_read_;
  std::optional<std::string> default_desc_;
};

std::mutex g_host_mu;
std::shared_ptr<AudioHost> g_host;

}  // namespace

// Each call makes a separate host with its own cached description.
std::shared_ptr<AudioHost> make_alsa_host() { return std::make_shared<AlsaHost>(); }

std::shared_ptr<AudioHost> audio_host() {
  // Covers both the test and the creation, so concurrent first callers get the same host.
  std::lock_guard lock(g_host_mu);
  if (!g_host) g_host = make_pulse_host(pulse::client());
  return g_host;
}

// Callers that already hold the previous host keep it alive through their own pointer. Passing
// null makes the next audio_host() create the sound server's host again.
void set_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(g_host_mu);
  g_host = std::move(host);
}

}  // namespace velmora::audio
