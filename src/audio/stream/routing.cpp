#include "audio/stream/routing.hpp"

#include "base/common/text.hpp"

#include "audio/devices/devices.hpp"
#include "audio/devices/pulse_host.hpp"
#include "audio/pulse/realtime.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/common/spawn.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::audio {
namespace {

constexpr const char* kVoiceDisplayName = "Velmora Microphone";

std::string errno_text(int e) { return std::strerror(e); }

// Records of the pipe children carry the pipe module's target.
spdlog::logger& pipe_log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("audio::pipe");
  return *lg;
}

std::vector<Source> voice_sources(const AudioThreadConfig& c) { return {Source{c.voice_queue, c.voice_gains}}; }

std::vector<Source> phone_sources(const AudioThreadConfig& c) {
  std::vector<Source> s;
  s.push_back(Source{c.call_voice_queue, c.call_voice_gains ? c.call_voice_gains : new_output_gains(true, 1.0f, 1.0f)});
  s.push_back(Source{c.monitor_queue, c.monitor_gains});
  if (c.room) {
    std::lock_guard g(c.room->mu);
    size_t n = std::min(c.room->track_queues.size(), c.room->track_gains.size());
    for (size_t i = 0; i < n; ++i) s.push_back(Source{c.room->track_queues[i], c.room->track_gains[i]});
  }
  return s;
}

// A dead pacat must come back as a write error, not end the process.
void block_sigpipe_here() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Says once per process how a thread that feeds the sound server was raised
// (and again should that ever turn out differently).
void log_priority(std::string_view who, const std::expected<std::string, std::string>& how) {
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> said;
  const std::string text = how ? *how : how.error();
  std::lock_guard g(mu);
  auto it = said.find(who);
  if (it != said.end() && it->second == text) return;
  said[std::string(who)] = text;
  if (how) pipe_log().info("[audio] {}: {}", who, text);
  else pipe_log().warn("[audio] {}: {}", who, text);
}

void run_pipe_writer(std::vector<Source> sources, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<std::atomic<bool>> lost, std::string label, int fd) {
  runtime::set_current_thread_name(fmt::format("vt-pipe-{}", label));
  block_sigpipe_here();
  // A writer that waits for a processor longer than pacat's buffer lasts is a
  // hole in the virtual microphone.
  log_priority(fmt::format("vt-pipe-{}", label), pulse::raise_this_thread_for_audio());
  Player player = new_player(std::move(sources), nullptr, 48000);
  std::vector<StereoFrame> frames;
  std::vector<uint8_t> buf(1920);
  while (!stop->load(std::memory_order_relaxed)) {
    player.next_frames(480, frames);
    for (size_t i = 0; i < frames.size() && i < 480; ++i) {
      auto l = static_cast<uint16_t>(frames[i].left);
      auto r = static_cast<uint16_t>(frames[i].right);
      buf[i * 4 + 0] = static_cast<uint8_t>(l & 0xff);
      buf[i * 4 + 1] = static_cast<uint8_t>(l >> 8);
      buf[i * 4 + 2] = static_cast<uint8_t>(r & 0xff);
      buf[i * 4 + 3] = static_cast<uint8_t>(r >> 8);
    }
    // The write waits while the pipe is full, so pacat's pace paces the loop.
    if (!write_all(fd, buf.data(), buf.size())) {
      // Closing the output kills pacat on purpose; only an unexpected end is news.
      if (!stop->load(std::memory_order_relaxed)) {
        pipe_log().warn("[audio:{}] pacat closed", label);
        lost->store(true, std::memory_order_relaxed);
      }
      break;
    }
  }
  ::close(fd);
}

// The call reader. parec passes the server's packets on as they come, about
// 10 ms of audio each; a thread of its own that slept until a whole chunk
// should be there woke 50 times a second for almost nothing else (0.6 % of a
// core on these machines). The sound server client's thread turns every 20 ms
// while the streams run, so the pipe is read in those turns instead: what
// came since the last one in one go, and no wake-up of its own.
class CallPipeReader {
 public:
  CallPipeReader(int fd, CaptureSink sink, std::shared_ptr<std::atomic<bool>> lost)
      : fd_(fd), sink_(std::move(sink)), lost_(std::move(lost)) {
    samples_.reserve(buf_.size() / 2 + 1);
    if (sink_.hold) sink_.hold->attach_giver(sink_.lane, sink_.stats);
  }
  ~CallPipeReader() {
    if (sink_.hold) sink_.hold->detach_giver();
  }
  CallPipeReader(const CallPipeReader&) = delete;
  CallPipeReader& operator=(const CallPipeReader&) = delete;

  // Everything parec wrote since the last turn (20 ms, in one or two of the
  // server's packets), as whole chunks to the lane; the rest of a chunk waits
  // in the sink for the next turn. False once parec is gone.
  bool on_readable() {
    // What the microphone's thread did not take since the last turn goes
    // first, as it would have then.
    if (sink_.hold) sink_.hold->turn();
    bool ended = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n > 0) {
        samples_.clear();
        joiner_.feed(std::span<const uint8_t>(buf_.data(), static_cast<size_t>(n)), samples_);
        if (!samples_.empty()) process_capture_chunk(sink_, samples_);
        // A short read emptied the pipe: no need to look again.
        if (static_cast<size_t>(n) < buf_.size()) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
    if (ended) {
      // parec ended on its own: let the audio thread know, so the call
      // capture does not stay silent until the engine restarts.
      lost_->store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  CaptureSink sink_;
  std::shared_ptr<std::atomic<bool>> lost_;
  std::array<uint8_t, 4096> buf_{};
  std::vector<int16_t> samples_;
  PcmJoiner joiner_;
};

}  // namespace

void PcmJoiner::feed(std::span<const uint8_t> bytes, std::vector<int16_t>& out) {
  size_t i = 0;
  if (carry_ && !bytes.empty()) {
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(*carry_) | (static_cast<uint16_t>(bytes[0]) << 8)));
    carry_.reset();
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i]) | (static_cast<uint16_t>(bytes[i + 1]) << 8)));
  if (i < bytes.size()) carry_ = bytes[i];
}

pulse::ReadWatch watch_call_pipe(pulse::Client& client, int fd, CaptureSink sink,
                                 std::shared_ptr<std::atomic<bool>> lost) {
  auto reader = std::make_shared<CallPipeReader>(fd, std::move(sink), std::move(lost));
  return client.watch_readable(fd, [reader] { return reader->on_readable(); });
}

std::vector<std::string> pacat_args(const std::string& label) {
  return {"pacat",
          "--playback",
          "--raw",
          fmt::format("--device={}", sound_server::kVoiceSink),
          "--format=s16le",
          fmt::format("--rate={}", 48000),
          fmt::format("--channels={}", 2),
          "--latency-msec=40",
          "--verbose",
          "--client-name=Velmora",
          fmt::format("--stream-name=Velmora {}", label)};
}

std::vector<std::string> parec_args(const std::string& label, const std::string& source) {
  return {"parec",
          "--record",
          "--raw",
          fmt::format("--device={}", source),
          "--format=s16le",
          fmt::format("--rate={}", 16000),
          "--channels=1",
          "--latency-msec=20",
          "--client-name=Velmora",
          fmt::format("--stream-name=Velmora {}", label)};
}

std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& args, bool stdin_pipe,
                                                   bool read_stderr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  int errs[2] = {-1, -1};
  if (read_stderr && ::pipe2(errs, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(errno_text(e));
  }
  const int child_end = stdin_pipe ? fds[0] : fds[1];
  const int parent_end = stdin_pipe ? fds[1] : fds[0];
  SpawnOptions spawn;
  spawn.in = stdin_pipe ? ChildStream::from(child_end) : ChildStream::null();
  spawn.out = stdin_pipe ? ChildStream::null() : ChildStream::from(child_end);
  spawn.err = read_stderr ? ChildStream::from(errs[1]) : ChildStream::null();
  // The child starts with default signal handling whatever this process changed.
  spawn.default_signals = true;
  // Messages that are read are read in the C locale's words.
  if (read_stderr) spawn.env = {{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}};
  auto pid = spawn_child(args, spawn);
  ::close(child_end);
  if (read_stderr) ::close(errs[1]);
  if (!pid) {
    ::close(parent_end);
    if (read_stderr) ::close(errs[0]);
    return std::unexpected(errno_text(pid.error()));
  }
  return PipedChild{*pid, parent_end, read_stderr ? errs[0] : -1};
}

void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  wait_child(pid);
}

namespace {

// A line of pacat's as the log shows it: without the terminal's control
// sequences (pacat clears the rest of the line after its messages) or blanks.
std::string clean_message(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\x1b') {
      // ESC [ parameters final-byte
      if (i + 1 < line.size() && line[i + 1] == '[') {
        i += 2;
        while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      }
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return trimmed(out);
}

// The last line with something in it.
std::string last_message(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const size_t start = text.find_last_of("\r\n", end - 1);
    const size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string line = clean_message(text.substr(from, end - from));
    if (!line.empty()) return line;
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

}  // namespace

std::expected<uint64_t, std::string> wait_for_pacat_stream(int fd, MessageCounter& after,
                                                           std::chrono::milliseconds limit) {
  const std::string_view ready = kPacatReady;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  char buf[4096];
  for (;;) {
    bool ended = false;
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        text.append(buf, static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      ended = r == 0 || errno != EAGAIN;
      break;
    }
    if (const size_t at = text.find(ready); at != std::string::npos)
      return after.feed(std::string_view(text).substr(at + ready.size()));
    if (ended) {
      const std::string said = last_message(text);
      return std::unexpected(
          fmt::format("pacat: o fluxo de áudio não abriu: {}", said.empty() ? "pacat terminou sem mensagem" : said));
    }
    // Before its stream pacat says a few short lines; only the end matters.
    if (text.size() > 16384) text.erase(0, text.size() - 4096);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected(fmt::format("pacat: o fluxo de áudio não abriu em {} s",
                                         std::chrono::ceil<std::chrono::seconds>(limit).count()));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return std::unexpected(fmt::format("pacat: {}", errno_text(errno)));
  }
}

namespace {
// Ends a pipe's child (taken out under its lock so the worker cannot respawn
// the old pid) and then its worker thread.
void end_child_and_worker(std::mutex& mu, pid_t& child, runtime::NamedThread& worker) {
  pid_t pid;
  {
    std::lock_guard g(mu);
    pid = child;
    child = -1;
  }
  kill_and_reap(pid);
  if (worker.joinable()) worker.join();
}
}  // namespace

void PipeOutput::close() {
  stop->store(true);
  end_child_and_worker(child_mu, child, writer);
  if (messages >= 0) {
    ::close(messages);
    messages = -1;
  }
}

void PipeCapture::close() {
  stop->store(true);
  // No read after this, so parec's end below is no loss.
  reader.reset();
  pid_t pid;
  {
    std::lock_guard g(child_mu);
    pid = std::exchange(child, -1);
  }
  kill_and_reap(pid);
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool cable_uses_virtual_sink(const std::string& cable_device) {
  std::string c = lower_unicode(trimmed(cable_device));
  return c == "cable input" || c.find("velmora") != std::string::npos;
}

CallTarget parse_call_target(const std::string& call_capture) {
  std::string t = trimmed(call_capture);
  if (t.empty()) return {CallTarget::Kind::Monitor, ""};
  if (ascii_lower(t) == "velmora:speaker") return {CallTarget::Kind::Speaker, ""};
  if (ascii_lower(t.substr(0, 8)) == "process:") {
    std::string num = trimmed(t.substr(8));
    std::string_view v = num;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    uint32_t pid = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), pid);
    if (!v.empty() && ec == std::errc() && p == v.data() + v.size() && pid != 0)
      return {CallTarget::Kind::Process, num};
  }
  if (t.starts_with("loopback:")) return {CallTarget::Kind::Loopback, t.substr(9)};
  return {CallTarget::Kind::Device, t};
}

std::expected<DevicePtr, std::string> choose_voice_output(AudioHost& host) {
  DeviceList list = build_device_list(host, sound_server::virtual_mic_loaded());
  // The first output that is a cable's playback side; merely virtual names
  // (a cable's recording side, a mixer) are no place for the voice.
  for (const auto& e : list.outputs)
    if (find_cable_output(e.name)) return find_device(host, e.name, false);
  return std::unexpected("\"Velmora Phone\" (CABLE Input) não encontrado: o microfone virtual não está instalado");
}

std::expected<void, std::string> open_voice_output(AudioThreadState& st) {
  st.voice.reset();
  auto& cfg = st.config;
  if (cable_uses_virtual_sink(cfg.options.cable_device)) {
    start_step(st, "preparando o Velmora Microphone no servidor de som");
    if (auto r = sound_server::create_virtual_devices(); !r)
      return std::unexpected(fmt::format("microfone virtual: {}", r.error()));
    start_step(st, "abrindo a saída da voz traduzida");
    auto child = spawn_piped(pacat_args("cable"), true, true);
    if (!child) return std::unexpected(fmt::format("pacat: {} (instale pulseaudio-utils)", child.error()));
    // A small pipe keeps the delay between the voice queue and the virtual microphone short.
    (void)::fcntl(child->fd, F_SETPIPE_SZ, 4096);
    auto out = std::make_unique<PipeOutput>();
    out->child = child->pid;
    out->messages = child->err_fd;
    // pacat waits for a processor as our writer does.
    log_priority("pacat", pulse::raise_audio_priority(child->pid, child->pid));
    auto writer = runtime::spawn_thread(
        "vt-pipe-cable", [sources = voice_sources(cfg), stop = out->stop, lost = out->lost, fd = child->fd]() mutable {
          run_pipe_writer(std::move(sources), std::move(stop), std::move(lost), std::string("cable"), fd);
        });
    if (!writer) {
      ::close(child->fd);
      out->close();
      return std::unexpected(fmt::format("thread: {}", writer.error()));
    }
    out->writer = std::move(*writer);
    // Open means playing: the output is handed over once the server has made
    // pacat's stream, not while pacat may still be connecting (or failing to).
    auto up = wait_for_pacat_stream(out->messages, out->underrun_lines, kPacatStartLimit);
    if (!up) return std::unexpected(up.error());  // `out` kills pacat and joins the writer
    out->underruns += *up;
    st.voice_name = kVoiceDisplayName;
    st.voice.emplace(std::move(out));
    return {};
  }
  start_step(st, "abrindo a saída da voz traduzida");
  auto dev = choose_voice_output(*st.host);
  if (!dev) return std::unexpected(fmt::format("cabo virtual: {}", dev.error()));
  std::string name = device_name(**dev);
  auto stream = open_output_stream(*st.host, *dev, "cable", voice_sources(cfg), nullptr);
  if (!stream) return std::unexpected(fmt::format("cabo \"{}\": {}", name, stream.error()));
  st.voice_name = name;
  st.voice.emplace(std::make_unique<OutputStream>(std::move(*stream)));
  return {};
}

std::expected<OutputStream, std::string> open_phones_stream(AudioThreadState& st, const DevicePtr& device,
                                                            const std::string& name) {
  // The echo canceller must not hear what a former output played.
  if (st.config.echo) st.config.echo->clear();
  auto s = open_output_stream(*st.host, device, "phones", phone_sources(st.config), st.config.echo);
  if (!s) return std::unexpected(fmt::format("fones \"{}\": {}", name, s.error()));
  return s;
}

std::expected<void, std::string> open_phones_output(AudioThreadState& st) {
  st.phones.reset();
  st.phones_warning.reset();
  auto choice = pick_device(*st.host, false);
  if (!choice) return std::unexpected(fmt::format("fones: {}", choice.error()));
  std::string name = device_name(*choice->device);
  if (choice->replaced_default)
    send_audio_log(st, fmt::format("a saída padrão do Windows é um cabo virtual (\"{}\"); os fones tocam em \"{}\"",
                                   *choice->replaced_default, name));
  auto first = open_phones_stream(st, choice->device, name);
  if (first) {
    st.phones_name = name;
    st.phones.emplace(std::move(*first));
    return {};
  }
  const std::string e = first.error();
  const bool quiet = e == st.last_phones_error;
  if (!quiet) send_audio_log(st, fmt::format("{}; tentando de novo", e));
  std::this_thread::sleep_for(st.phones_retry_pause);

  if (auto again = pick_device(*st.host, false)) {
    std::string name2 = device_name(*again->device);
    if (auto s = open_phones_stream(st, again->device, name2)) {
      send_audio_log(st, fmt::format("fones abertos na segunda tentativa: \"{}\"", name2));
      st.phones_name = name2;
      st.phones.emplace(std::move(*s));
      return {};
    }
  }

  auto outputs = st.host->output_devices();
  if (outputs) {
    for (const auto& d : *outputs) {
      std::string dn = device_name(*d);
      if (dn == name || is_blank(dn) || is_virtual_device(dn) || d->placeholder()) continue;
      auto s = open_phones_stream(st, d, dn);
      if (!s) {
        if (!quiet) send_audio_log(st, s.error());
        continue;
      }
      send_audio_log(st, fmt::format("{}; a voz da reunião toca em \"{}\" até os fones voltarem", e, dn));
      st.phones_warning = fmt::format("os fones \"{}\" não abriram; a voz da reunião está tocando em \"{}\"", name, dn);
      st.phones_name = dn;
      st.phones.emplace(std::move(*s));
      return {};
    }
  }
  return std::unexpected(e);
}

std::expected<void, std::string> open_call_capture(AudioThreadState& st) {
  if (!st.config.call_lane) return std::unexpected("sem captura da chamada");
  LaneCapture lane = *st.config.call_lane;
  st.call.reset();
  auto& cfg = st.config;
  CallTarget target = parse_call_target(cfg.options.call_capture);
  if (cfg.call_detect_flag) cfg.call_detect_flag->store(false);

  std::string display;
  switch (target.kind) {
    case CallTarget::Kind::Speaker:
      return std::unexpected(fmt::format("captura da chamada ({}): {}", "Velmora Speaker",
                                         "driver Velmora Audio não compilado (feature velmora-driver)"));
    case CallTarget::Kind::Process:
      send_audio_log(st, fmt::format("captura por processo indisponível ({}); usando o som dos fones",
                                     "captura por processo só existe no Windows"));
      break;
    case CallTarget::Kind::Monitor:
      if (cfg.follow_call_target)
        send_audio_log(st, fmt::format("captura da chamada pelo som dos fones (sem captura por processo: {})",
                                       process_capture_allowed.load() ? "Windows anterior ao 10 2004"
                                                                      : "desligada no backoffice"));
      break;
    case CallTarget::Kind::Loopback: break;
    case CallTarget::Kind::Device: {
      auto dev = find_device(*st.host, target.text, true);
      if (!dev) return std::unexpected(fmt::format("captura da chamada: {}", dev.error()));
      std::string name = device_name(**dev);
      auto p = open_capture_pipeline(*st.host, *dev, "call", make_capture_sink(lane), nullptr, nullptr);
      if (!p) return std::unexpected(fmt::format("captura \"{}\": {}", name, p.error()));
      st.call_source = fmt::format("{} ({})", name, handle_details(handle_info(*p)));
      st.call.emplace(std::make_unique<CapturePipeline>(std::move(*p)));
      if (cfg.status) cfg.status->add_call_kind("dispositivo");
      return {};
    }
  }

  if (target.kind == CallTarget::Kind::Loopback) display = target.text;
  else if (st.phones_warning && !st.default_output.empty())
    display = st.default_output;  // the monitor follows the default sink, not the substitute
  else display = st.phones_name;

  // The default sink's monitor, by name: never the microphone.
  auto monitor = default_monitor_source(*pulse::client());
  if (!monitor) return std::unexpected(fmt::format("captura da chamada: {}", monitor.error()));
  CaptureSink sink = make_capture_sink(lane);
  // The microphone's processing thread sends the call's chunks with its own.
  if (cfg.mic_lane) sink.hold = st.call_hold;
  auto child = spawn_piped(parec_args("call", *monitor), false);
  if (!child)
    return std::unexpected(
        fmt::format("captura da chamada: {}", fmt::format("parec: {} (instale pulseaudio-utils)", child.error())));
  auto cap = std::make_unique<PipeCapture>();
  cap->child = child->pid;
  cap->fd = child->fd;
  // The pipe is read in the client thread's turns, never waited on.
  if (const int fl = ::fcntl(child->fd, F_GETFL); fl < 0 || ::fcntl(child->fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    const int e = errno;
    cap->close();
    return std::unexpected(fmt::format("captura da chamada: {}", errno_text(e)));
  }
  cap->reader = watch_call_pipe(*pulse::client(), child->fd, std::move(sink), cap->lost);
  st.call_source = display;
  st.call.emplace(std::move(cap));
  if (cfg.status) cfg.status->add_call_kind("loopback");
  return {};
}

}  // namespace velmora::audio
