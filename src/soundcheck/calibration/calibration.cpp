/*
 * Runs a guided microphone calibration: a capture thread feeds samples into a shared state while
 * calls from the views open, judge and drop numbered takes, then stop, export or play them.
 * calib_start stores the one session; until the first calib_begin the recording is a single
 * untimed one, afterwards only open takes are kept. calib_stop ends the capture but keeps the
 * session, which calib_wav requires. Calls lock the slot first and the state second, while the
 * audio callback locks the state alone; the opposite order could deadlock.
 */
#include "soundcheck/calibration/calibration.hpp"

#include "audio/processing/convert.hpp"
#include "audio/devices/devices.hpp"
#include "soundcheck/audio_tests/capture.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "base/common/json.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

namespace velmora::calibration {

using namespace std::chrono_literals;
// The audio tests' capture, pause and playback serve the calibration too.
using audio_tests::downmix_buffer;
using audio_tests::pause_engine_audio;
using audio_tests::play_take_on_output;

namespace {

constexpr double kUntimedLimitS = 125.0;     // a recording without takes keeps this much
constexpr double kTakeLimitS = 30.0;         // one take keeps this much
constexpr std::uint64_t kLiveBlocks = 6250;  // 125 s of 20 ms blocks
constexpr std::uint64_t kTakeBlocks = 1500;  // 30 s

// Multiplies both time limits. It is atomic because the audio callback reads it while another
// thread may set it.
std::atomic<double> g_cap_scale{1.0};

// A count from a single-precision product, saturating.
std::size_t count_of(float v) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(v > 0.0f)) return 0;
  // Casting a float beyond the range of size_t is undefined, so such values are caught before the
  // cast.
  if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

audio::MicMeter calibration_meter(std::uint32_t rate, std::uint64_t max_blocks, bool raw) {
  audio::MicMeter m = audio::new_mic_meter(rate);
  m.max_blocks = max_blocks;
  m.raw = raw;
  return m;
}

// The single report of the capture thread: its rate once the microphone runs,
// or its error. A job that stopped waiting marks it abandoned, and the thread
// then closes the microphone instead of reporting.
struct CaptureReport {
  // One mutex guards all the fields, so a timeout and a late report cannot miss each other: either
  // the waiting start sees the value, or deliver sees abandoned and returns false.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::expected<std::uint32_t, std::string>> value;
  bool ended = false;
  bool abandoned = false;

  bool deliver(std::expected<std::uint32_t, std::string> v) {
    std::lock_guard lock(mu);
    if (abandoned) return false;
    value = std::move(v);
    cv.notify_all();
    return true;
  }
  // Called on every way out of the capture thread, so a start does not wait out its limit for a
  // thread that is already gone.
  void end() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
};

// Holds the replaceable wait used by calib_start. The check runs on each call, so storing an empty
// function brings the default back. The default checks its condition again after each wake-up,
// which makes spurious ones harmless.
CalibAnswerWait& answer_wait() {
  static CalibAnswerWait wait;
  if (!wait) {
    wait = [](std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds limit,
              const std::function<bool()>& answered) {
      cv.wait_until(lock, std::chrono::steady_clock::now() + limit, answered);
    };
  }
  return wait;
}

// Body of the capture thread: it opens the microphone, reports once, sleeps until the stop flag is
// set and closes the stream itself. It shares ownership of all it uses, because a start that timed
// out returns while this thread may still be stuck opening the device.
void run_calibration_capture(std::shared_ptr<audio::AudioHost> host, audio::DevicePtr device,
                             std::shared_ptr<CalibState> state, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<CaptureReport> report) {
  struct EndGuard {
    CaptureReport& r;
    ~EndGuard() { r.end(); }
  } guard{*report};
  auto cfg = device->default_input_config();
  if (!cfg) {
    report->deliver(std::unexpected(fmt::format("sem configuração de captura padrão: {}", cfg.error())));
    return;
  }
  const std::uint32_t rate = cfg->sample_rate;
  {
    // Filled in before the stream exists, since the callback may run as soon as the stream plays
    // and reads the rate and meters. The lock is let go before the device is opened, which can
    // take long.
    std::lock_guard lock(state->mu);
    state->rate = rate;
    state->raw = false;  // this platform's capture has no raw mode
    state->take_meter = calibration_meter(rate, kLiveBlocks, false);
    state->live_meter = calibration_meter(rate, kLiveBlocks, false);
    // Room for 70 s, 3360000 samples at 48 kHz, so that the callback seldom has to reallocate
    // while it holds the lock.
    state->samples.reserve(count_of(static_cast<float>(rate) * 70.0f));
  }
  if (cfg->format != audio::SampleFormat::F32 && cfg->format != audio::SampleFormat::I16) {
    report->deliver(std::unexpected(fmt::format("formato não suportado: {}", audio::sample_format_name(cfg->format))));
    return;
  }
  const unsigned channels = cfg->channels;
  // The callback shares ownership of the state and keeps its mono buffer from call to call, so the
  // buffer's memory can be used again.
  audio::InputCallback data = [state, channels, mono = std::vector<std::int16_t>()](audio::InputBuffer buf) mutable {
    downmix_buffer(buf, channels, mono);
    // Seconds since the state was created; both level windows get their times from this one clock.
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - state->created).count();
    on_calibration_samples(*state, mono, t);
  };
  auto stream = host->build_input_stream(device, *cfg, std::move(data),
                                         [](const audio::StreamError& e) { spdlog::warn("[calib] {}", e.text); });
  if (!stream) {
    report->deliver(std::unexpected(fmt::format("não foi possível abrir o microfone: {}", stream.error())));
    return;
  }
  if (auto r = (*stream)->play(); !r) {
    // Closed before the failure is reported, so the microphone is already free when the waiting
    // start reads the error.
    stream->reset();
    report->deliver(std::unexpected(fmt::format("não foi possível iniciar o microfone: {}", r.error())));
    return;
  }
  // Nobody waits for this microphone any more: close it at once.
  if (!report->deliver(rate)) return;
  while (!stop->load()) std::this_thread::sleep_for(20ms);
  // Reached only through the stop flag. Joining this thread therefore also waits until the stream
  // has been closed.
  stream->reset();
}

// The flag has to be set before the join, or the thread would sleep on and the join would never
// return. An empty pointer is accepted; the session itself is destroyed by the caller.
void stop_and_join(std::unique_ptr<CalibSession>& s) {
  if (!s) return;
  s->stop->store(true);
  // A capture thread that failed is simply gone; nothing to report here.
  if (s->capture.joinable()) s->capture.join();
}

std::string reading_text(const std::optional<audio::MicQuality>& q) {
  if (!q) return "None";
  return fmt::format("{} ({}), voz {:.0f} dBFS, ruído {:.0f} dBFS", audio::mic_level_text(q->level),
                     audio::mic_reason_text(q->reason), q->voice_db, q->noise_db);
}

}  // namespace

// The meters start with rate 0 as placeholders; the capture thread replaces them once it knows the
// device's rate.
CalibState::CalibState(bool raw_setting)
    : raw(raw_setting), take_meter(audio::new_mic_meter(0)), live_meter(audio::new_mic_meter(0)) {}

CalibrationSlot& calibration_slot() {
  static CalibrationSlot slot;
  return slot;
}

// Zero, negative and NaN scales fall back to 1, so the limits cannot drop to nothing.
void set_calibration_cap_scale(double scale) { g_cap_scale.store(scale > 0.0 ? scale : 1.0); }

// Turns dBFS into a bar from 0 to 1: -20 dBFS is 0.1 in amplitude and shows as 0.22, and from
// about -6.8 dBFS upwards the bar is full.
float meter_level(float peak_db) { return std::min(static_cast<float>(std::pow(10.0, peak_db / 20.0) * 2.2), 1.0f); }

// ---- recording ---------------------------------------------------------------

void set_calibration_answer_wait(CalibAnswerWait wait) { answer_wait() = std::move(wait); }

void cancel_calibration() {
  std::unique_ptr<CalibSession> s;
  {
    std::lock_guard lock(calibration_slot().mu);
    // Taken out under the lock but joined outside it, so other calls meanwhile find no session
    // instead of waiting for the thread. The engine's pause is not touched, which calib_start
    // relies on.
    s = std::move(calibration_slot().session);
  }
  stop_and_join(s);
}

// Returns only when the microphone runs or has failed. The engine is paused first, and each
// failure after that has to leave through fail, which lifts the pause again.
std::expected<ojson, std::string> calib_start(AppHandle& app, std::shared_ptr<audio::AudioHost> host, bool hold_mic,
                                              bool mic_raw) {
  const bool engine_running = pause_engine_audio(app, true, hold_mic);
  auto fail = [&](std::string text) -> std::expected<ojson, std::string> {
    if (engine_running) pause_engine_audio(app, false, false);
    return std::unexpected(std::move(text));
  };
  // An earlier calibration gives up its microphone before the device is picked and opened again;
  // its takes are lost even if this start fails.
  cancel_calibration();
  auto choice = audio::pick_device(*host, true);
  if (!choice) return fail(fmt::format("microfone: {}", choice.error()));
  const audio::DevicePtr device = choice->device;
  const std::string name = audio::device_name(*device);

  auto state = std::make_shared<CalibState>(mic_raw);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto report = std::make_shared<CaptureReport>();
  // The lambda copies the shared pointers, so the thread stays valid after this call has returned
  // with a timeout.
  auto thread = runtime::spawn_thread(
      "vt-calib", [host, device, state, stop, report] { run_calibration_capture(host, device, state, stop, report); });
  if (!thread) return fail(fmt::format("thread da calibração: {}", thread.error()));

  std::expected<std::uint32_t, std::string> got = std::unexpected(std::string("o microfone não respondeu"));
  bool timed_out = false;
  {
    std::unique_lock lock(report->mu);
    // The predicate also accepts ended, so a thread that finishes without a value ends the wait
    // early and got keeps its default error.
    answer_wait()(lock, report->cv, kCalibAnswerLimit, [&] { return report->value.has_value() || report->ended; });
    if (report->value) {
      got = *report->value;
    } else {
      // Too late or gone: a report that still comes finds nobody and the
      // thread closes the microphone itself.
      timed_out = !report->ended;
      // Set under the lock that deliver takes: a report arriving later is refused and the thread
      // closes its stream. The stop flag covers a thread that is past that point.
      report->abandoned = true;
      stop->store(true);
    }
  }
  if (!got) {
    // A capture stuck in its device open comes back on its own and then sees
    // the stop flag; until then it belongs to the background jobs.
    if (timed_out) runtime::hand_to_background(std::move(*thread));
    else thread->join();
    return fail(got.error());
  }
  spdlog::info("[calib] gravando \"{}\": {} Hz", name, *got);

  // Stored only after the microphone has answered, so calls made before that find no session and
  // answer not_started.
  auto session = std::make_unique<CalibSession>();
  session->device = name;
  session->started = std::chrono::steady_clock::now();
  session->stop = stop;
  session->state = state;
  session->capture = std::move(*thread);
  std::unique_ptr<CalibSession> replaced;
  {
    std::lock_guard lock(calibration_slot().mu);
    // Taken out by hand rather than overwritten, because destroying a session whose thread is
    // still joinable would end the program; the join then happens without the lock.
    replaced = std::move(calibration_slot().session);
    calibration_slot().session = std::move(session);
  }
  // A calibration that an overlapping start stored meanwhile must not keep
  // its microphone open with nothing referring to it.
  stop_and_join(replaced);

  ojson o;
  o["device"] = name;
  o["raw"] = false;
  o["engineRunning"] = engine_running;
  return o;
}

// Runs on the audio callback. The live meter and window hear every buffer, also between takes,
// which keeps the status display and the room's noise floor current. The recording and the take's
// own meter get only what is kept.
void on_calibration_samples(CalibState& st, std::span<const std::int16_t> samples, double t) {
  std::lock_guard lock(st.mu);
  audio::feed_mic_meter(st.live_meter, samples);
  audio::update_level_window(st.live_window, samples, t);
  double limit = kUntimedLimitS * g_cap_scale.load();
  if (st.take_mode) {
    // Between takes nothing is stored, so the sound of the user reading the next phrase does not
    // enter a take.
    if (!st.current_take) return;
    limit = kTakeLimitS * g_cap_scale.load();
  }
  // At 48 kHz and scale 1 a take is full at 1440000 samples. The check comes before the append, so
  // the last buffer may run slightly over; later ones are dropped without an error.
  if (static_cast<float>(st.rate) * static_cast<float>(limit) <= static_cast<float>(st.samples.size())) return;
  st.samples.insert(st.samples.end(), samples.begin(), samples.end());
  audio::feed_mic_meter(st.take_meter, samples);
  if (auto r = audio::update_level_window(st.take_window, samples, t))
    st.blocks_db.push_back(r->clip ? 1.0f : r->rms_db);  // no level in dBFS is above 0
}

// Opens a take, discarding whatever was being recorded: an untimed recording or another take left
// open. A finished take with the same number stays until calib_end replaces it.
std::expected<void, std::string> calib_begin(std::uint32_t idx) {
  auto& slot = calibration_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.session) return std::unexpected(std::string("not_started"));
  if (slot.session->stopped) return std::unexpected(std::string("stopped"));
  CalibState& st = *slot.session->state;
  std::lock_guard state_lock(st.mu);
  // From here on the session works in takes, which changes the limit, the result of calib_stop and
  // what calib_wav exports.
  st.take_mode = true;
  st.current_take = idx;
  st.samples.clear();
  // The take's meter, window and block list start afresh, so the verdict rests on this take alone;
  // the live meter goes on undisturbed.
  st.take_meter = calibration_meter(st.rate != 0 ? st.rate : 1, kTakeBlocks, st.raw);
  st.take_window = audio::LevelWindow{};
  st.blocks_db.clear();
  return {};
}

// ---- takes and status -----------------------------------------------------------

std::expected<ojson, std::string> calib_end(std::uint32_t idx, bool forced) {
  auto& slot = calibration_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.session) return std::unexpected(std::string("not_started"));
  CalibState& st = *slot.session->state;
  std::lock_guard state_lock(st.mu);
  // Only the take that is open can be ended, so a late or repeated call cannot store samples under
  // the wrong number.
  if (!st.current_take || *st.current_take != idx) return std::unexpected(std::string("not_open"));
  st.current_take.reset();

  std::size_t kept = st.samples.size();
  std::vector<float> blocks = std::move(st.blocks_db);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
  // take.
  st.blocks_db.clear();
  if (!forced) {
    // The last half second is the pause that ended the phrase.
    const std::size_t half = count_of(static_cast<float>(st.rate) * 0.5f);
    // At 48 kHz a 3 s take loses 24000 of its 144000 samples and its block list is cut to 25
    // entries of 0.1 s. Takes of 1 s or less stay whole. The meter is not trimmed, so the speech
    // time and voice level below still cover the full take.
    if (kept > 2 * half) {
      kept -= half;
      const float periods = std::ceil(static_cast<float>(kept) / static_cast<float>(std::max(st.rate, 1u)) / 0.1f);
      const std::size_t max_blocks = std::max<std::size_t>(1, count_of(periods));
      if (blocks.size() > max_blocks) blocks.resize(max_blocks);
    }
  }
  CalibTake take;
  take.idx = idx;
  take.samples.assign(st.samples.begin(), st.samples.begin() + static_cast<std::ptrdiff_t>(kept));
  st.samples.clear();  // keeps its room for the next take
  take.blocks_db = std::move(blocks);

  const auto speech = audio::speech_blocks(st.take_meter);
  // The live meter has heard the room since the start, pauses included, so its floor is preferred
  // to that of a take that may be nearly all speech.
  std::optional<float> noise = audio::noise_floor_db(st.live_meter);
  if (!noise) noise = audio::noise_floor_db(st.take_meter);

  bool cut_end = false;
  // Only a forced end can cut a word off. If one of the last five blocks, 100 ms, stands clearly
  // above the quiet level, the voice was still going: with a quiet level of -60 dB and no detector
  // that means above -51 dB.
  if (forced) {
    if (auto low = audio::low_percentile_db(st.take_meter)) {
      const bool detector = st.take_meter.detector != nullptr;
      const float margin = detector ? 6.0f : 9.0f;
      const auto& hist = st.take_meter.blocks;
      const std::size_t n = hist.size();
      // The indexes are unsigned, so n - 5 would wrap around in a take with fewer than five
      // blocks.
      for (std::size_t i = n > 5 ? n - 5 : 0; i < n; ++i) {
        const auto& b = hist[i];
        if (b.db > *low + margin && (!detector || b.voice)) cut_end = true;
      }
    }
  }

  const std::size_t n = speech.size();
  take.speech_s = static_cast<float>(n) * 0.02f;
  std::size_t clipped = 0;
  if (n > 0) {
    std::vector<float> levels;
    levels.reserve(n);
    for (const auto& b : speech) {
      levels.push_back(b.db);
      if (b.clipped) ++clipped;
    }
    std::sort(levels.begin(), levels.end());
    // The voice level is the 80th percentile of the speech blocks, which soft syllables pull down
    // less than an average: with 11 blocks it is the ninth lowest.
    const auto at = static_cast<std::size_t>(std::round(static_cast<float>(n - 1) * 0.8f));
    take.voice_db = levels[std::min(n - 1, at)];
  } else {
    take.voice_db = -90.0f;
  }

  // The capture thread sets raw to false before a session is stored, so the 22 dB gap is the one
  // in force.
  const float noise_gap = st.raw ? 15.0f : 22.0f;
  // The first match wins, so a clipped take is called hot even if it is noisy too. Without speech
  // blocks the first test already applies, which keeps the division by n from dividing by zero.
  // Voice at -30 dB over noise at -50 dB is a gap of 20 dB and gives noise.
  if (take.speech_s < 0.6f) take.verdict = "none";
  else if (static_cast<float>(clipped) / static_cast<float>(n) > 0.05f) take.verdict = "hot";
  else if (take.voice_db < -42.0f) take.verdict = "low";
  else if (noise && take.voice_db - *noise < noise_gap) take.verdict = "noise";
  else if (cut_end) take.verdict = "cutEnd";
  else take.verdict = "good";

  take.duration_s = st.rate != 0 ? static_cast<float>(kept) / static_cast<float>(st.rate) : 0.0f;
  take.noise_db = noise.value_or(-90.0f);
  spdlog::info("[calib] frase {}: {:.1f} s, fala {:.1f} s, voz {:.0f} dBFS, ruído {:.0f} dBFS -> {}", idx,
               take.duration_s, take.speech_s, take.voice_db, take.noise_db, take.verdict);

  ojson o;
  o["idx"] = idx;
  o["durationS"] = f32_view_o(take.duration_s);
  o["speechS"] = f32_view_o(take.speech_s);
  o["voiceDb"] = f32_view_o(take.voice_db);
  o["noiseDb"] = f32_view_o(take.noise_db);
  o["verdict"] = take.verdict;
  ojson b = ojson::array();
  for (float v : take.blocks_db) b.push_back(f32_view_o(v));
  o["blocksDb"] = std::move(b);
  // Comes last because it moves the take away, after the answer has been built from it. A phrase
  // recorded again replaces its earlier take.
  st.takes.insert_or_assign(idx, std::move(take));
  return o;
}

// Forgets a take whether it is open or finished; a number that was never recorded is not an error.
// Dropping the open take also discards its samples, so calib_end then answers not_open.
std::expected<void, std::string> calib_drop(std::uint32_t idx) {
  auto& slot = calibration_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.session) return std::unexpected(std::string("not_started"));
  CalibState& st = *slot.session->state;
  std::lock_guard state_lock(st.mu);
  if (st.current_take && *st.current_take == idx) {
    st.current_take.reset();
    st.samples.clear();
    st.blocks_db.clear();
  }
  st.takes.erase(idx);
  return {};
}

// Copies what it needs under both locks and builds the answer after releasing them, so that
// polling holds up the audio callback as little as possible.
std::expected<ojson, std::string> calib_status() {
  auto& slot = calibration_slot();
  double elapsed = 0.0;
  bool recording = false, clip = false, voice = false;
  float level_db = -90.0f, peak_db = -90.0f;
  std::optional<audio::MicQuality> reading;
  {
    std::lock_guard lock(slot.mu);
    if (!slot.session) return std::unexpected(std::string("not_started"));
    const CalibSession& s = *slot.session;
    std::lock_guard state_lock(s.state->mu);
    const CalibState& st = *s.state;
    if (st.rate != 0) {
      // Counted from the stored samples, so in take mode this is the length of the open take and
      // goes back to 0 when it ends.
      elapsed = static_cast<double>(st.samples.size()) / st.rate;
    } else {
      auto d = std::chrono::steady_clock::now() - s.started;
      elapsed = std::chrono::duration<double>(d).count();
    }
    // An untimed recording stops counting as recording once it is full, although its thread runs
    // on; in take mode only the stop ends it.
    recording = !s.stopped && !s.stop->load() && (st.take_mode || elapsed < kUntimedLimitS * g_cap_scale.load());
    level_db = st.live_window.last_rms_db;
    peak_db = st.live_window.last_peak_db;
    clip = st.live_window.last_clip;
    voice = audio::voice_in_recent_blocks(st.live_meter);
    reading = audio::assess_mic_quality(st.live_meter);
  }
  ojson o;
  o["recording"] = recording;
  o["elapsedS"] = f32_view_o(static_cast<float>(elapsed));
  o["level"] = f32_view_o(meter_level(peak_db));
  o["levelDb"] = f32_view_o(level_db);
  o["peakDb"] = f32_view_o(peak_db);
  o["clip"] = clip;
  o["voice"] = voice;
  o["reading"] = audio::to_json(reading);
  return o;
}

// ---- result, export, playback, cancel ---------------------------------------------

audio::JoinedTakes join_good_calib_takes(const CalibState& st) {
  audio::JoinedTakes out;
  // Good takes are separated by 0.3 s of silence, 14400 zeros at 48 kHz, with none before the
  // first or after the last. The gaps count in the joined length but not in speech_s.
  const std::size_t gap = count_of(static_cast<float>(st.rate) * 0.3f);
  bool first = true;
  for (const auto& [idx, take] : st.takes) {
    if (take.verdict != "good") continue;
    if (!first) out.samples.insert(out.samples.end(), gap, 0);
    first = false;
    out.samples.insert(out.samples.end(), take.samples.begin(), take.samples.end());
    out.speech_s += take.speech_s;
  }
  return out;
}

// Ends the capture and sums it up, keeping the session marked as stopped so that it can still be
// exported and played. The engine's pause is lifted even when there was no session, so a stray
// stop cannot leave translation silent.
std::expected<ojson, std::string> calib_stop(AppHandle& app) {
  std::optional<ojson> result;
  {
    auto& slot = calibration_slot();
    std::lock_guard lock(slot.mu);
    if (slot.session) {
      CalibSession& s = *slot.session;
      s.stop->store(true);
      // The capture thread never takes the calibration lock: this wait ends
      // within one of its 20 ms steps.
      if (s.capture.joinable()) s.capture.join();
      CalibState& st = *s.state;
      // Locked only after the join: a callback still running needs this lock, and closing the
      // stream may wait for that callback.
      std::lock_guard state_lock(st.mu);
      const auto reading = audio::assess_mic_quality(st.live_meter);
      float duration = 0.0f, speech = 0.0f;
      if (st.take_mode) {
        // A take still open at the stop is discarded, not judged; only finished takes with a good
        // verdict make up the result.
        st.current_take.reset();
        st.samples.clear();
        auto joined = join_good_calib_takes(st);
        if (st.rate != 0) duration = static_cast<float>(joined.samples.size()) / static_cast<float>(st.rate);
        speech = joined.speech_s;
      } else {
        if (st.rate != 0) duration = static_cast<float>(st.samples.size()) / static_cast<float>(st.rate);
        speech = reading ? reading->speech_s : 0.0f;
      }
      // From now on calib_begin refuses new takes and calib_wav is allowed.
      s.stopped = true;
      const auto good =
          std::count_if(st.takes.begin(), st.takes.end(), [](const auto& kv) { return kv.second.verdict == "good"; });
      spdlog::info("[calib] fim: {:.1f} s ({} frases boas), leitura {}", duration, good, reading_text(reading));
      ojson o;
      o["device"] = s.device;
      o["durationS"] = f32_view_o(duration);
      o["speechS"] = f32_view_o(speech);
      o["reading"] = audio::to_json(reading);
      result = std::move(o);
    }
  }
  pause_engine_audio(app, false, false);
  if (!result) return std::unexpected(std::string("not_started"));
  return std::move(*result);
}

// Writes a 44-byte header and the samples byte by byte in little-endian order, whatever the
// machine's own order. One second at 24 kHz gives 48000 data bytes and a RIFF size of 48036, which
// leaves out the first 8 bytes of the file.
std::vector<unsigned char> wav_file(std::span<const std::int16_t> samples, std::uint32_t rate) {
  std::vector<unsigned char> out;
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  out.reserve(44 + data);
  auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  text("RIFF");
  u32(36 + data);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data);
  for (auto v : samples) u16(static_cast<std::uint16_t>(v));
  return out;
}

std::expected<std::vector<unsigned char>, std::string> calib_wav() {
  auto& slot = calibration_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.session) return std::unexpected(std::string("not_started"));
  // Until the stop the samples are still growing and takes may change, so an export is refused
  // rather than made from half a recording.
  if (!slot.session->stopped) return std::unexpected(std::string("still_recording"));
  const CalibState& st = *slot.session->state;
  std::lock_guard state_lock(slot.session->state->mu);
  // Both kinds of recording are brought to the 24 kHz that the header will state; a rate of 0 is
  // raised to 1 for the resampler.
  audio::Resampler rs(std::max(st.rate, 1u), 24000);
  std::vector<std::int16_t> converted;
  if (st.take_mode) {
    auto joined = join_good_calib_takes(st);
    converted = rs.process(joined.samples);
  } else {
    converted = rs.process(st.samples);
  }
  return wav_file(converted, 24000);
}

std::expected<float, std::string> calib_play(AppHandle& app, audio::AudioHost& host, std::uint32_t idx) {
  auto& slot = calibration_slot();
  bool existed = false, was_stopped = false;
  {
    // Read before the pause because they decide how the engine is left afterwards. The session can
    // vanish between the two locked blocks, which is why it is checked again below.
    std::lock_guard lock(slot.mu);
    existed = slot.session != nullptr;
    was_stopped = existed && slot.session->stopped;
  }
  const bool engine = pause_engine_audio(app, true, true);
  // While a calibration still records, the engine stays paused afterwards
  // (with its microphone path no longer silenced); otherwise it resumes fully.
  struct Restore {
    AppHandle& app;
    bool engine, keep_paused;
    ~Restore() {
      if (engine) pause_engine_audio(app, keep_paused, false);
    }
  } restore{app, engine, existed && !was_stopped};

  std::vector<std::int16_t> pcm;
  {
    std::lock_guard lock(slot.mu);
    if (!slot.session) return std::unexpected(std::string("not_started"));
    CalibState& st = *slot.session->state;
    std::lock_guard state_lock(st.mu);
    auto it = st.takes.find(idx);
    if (it == st.takes.end()) return std::unexpected(std::string("no_take"));
    audio::Resampler rs(std::max(st.rate, 1u), 16000);
    // Resampled into a local copy, so both locks are free during playback and a running capture is
    // not blocked.
    pcm = rs.process(it->second.samples);
  }
  return play_take_on_output(host, "", pcm);
}

// The cancel offered to the views: unlike cancel_calibration alone it also lets the engine go on,
// even when no calibration was stored.
void calib_cancel(AppHandle& app) {
  cancel_calibration();
  pause_engine_audio(app, false, false);
}

}  // namespace velmora::calibration
