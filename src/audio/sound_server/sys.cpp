#include "audio/sound_server/sys.hpp"

#include "base/common/text.hpp"
#include "audio/sound_server/process.hpp"

#include "base/common/paths.hpp"
#include "base/log/log.hpp"
#include "base/log/logfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::sound_server {

namespace {

// pactl runs the server answered (each ended with status 0), process-wide.
std::atomic<uint64_t> g_answers{0};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// How long a tool may take. On a machine at a load of 90 one pactl call took
// up to 2.4 s; one that has not answered in 30 s is facing a server that
// stopped answering, and waiting on would hold up the start, the keeper of
// the devices and the quit behind it.
constexpr std::chrono::seconds kToolTimeLimit{30};

class SystemTools : public SoundTools {
 public:
  std::optional<std::string> run_pactl(const std::vector<std::string>& args) override {
    ProcessOptions o;
    o.time_limit = kToolTimeLimit;
    o.capture_stdout = true;
    o.stderr_to_null = true;
    o.stdin_from_null = true;
    o.env = {{"LC_ALL", "C"}};
    auto r = run_process("pactl", args, o);
    if (!r || r->status != 0) return std::nullopt;
    g_answers.fetch_add(1, std::memory_order_relaxed);
    return lossy_utf8(r->out);
  }
  std::string instances_dir() override { return env_or_empty("XDG_RUNTIME_DIR"); }
  bool tool_runs(const std::string& name) override {
    ProcessOptions o;
    o.time_limit = kToolTimeLimit;
    o.stdout_to_null = true;
    o.stderr_to_null = true;
    auto r = run_process(name, {"--version"}, o);
    return r && r->status == 0;
  }
};

// Records of the sound-server layer keep the target they have always carried
// (log filters and support name it), whatever the folder is called.
spdlog::logger& sys_log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("linux_audio::sys");
  return *lg;
}

std::mutex g_tools_mu;
std::shared_ptr<SoundTools> g_tools;

// Two creations at once (the start-up thread and an engine start, or two
// install requests) would both see a module missing and load it twice.
std::mutex g_create_mu;
// Creations and removals that have ended, and how the last creation ended
// when it was the last of them (under g_create_mu).
// A caller that waited for the lock while another creation ran takes that
// one's outcome: it has just read the server's listings and made what was
// missing, and on a slow server a second run of the same dozen pactl calls
// right after it cost the engine's start many seconds for nothing.
// A removal in between counts too, and leaves nothing to take.
std::atomic<uint64_t> g_changes_ended{0};
std::optional<std::expected<void, std::string>> g_last_creation;

// Instances of the application that share a sound server (two sessions of one
// user: one runtime folder, one server) share its devices too. Every instance
// that made sure of them holds a shared lock on a file in the user's runtime
// folder for as long as it runs; a removal goes ahead only when it can take
// that lock exclusively, that is when no other running instance holds it. The
// kernel lets go of a lock with its process, so a crashed instance keeps
// nothing. A second file's lock, taken exclusively around every creation and
// removal, keeps two instances from loading a module twice or removing what
// the other is making. Without a runtime folder each instance goes alone.
constexpr const char* kUsersFile = "velmora-audio.users";
constexpr const char* kChangeFile = "velmora-audio.lock";

// Said once per file: a lock or claim file that cannot be used turns a
// protection off, and the log is where that shows.
void warn_unusable_once(const std::string& path, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> warned;
  std::lock_guard lock(mu);
  if (warned.insert(path).second)
    sys_log().warn("[audio] {} cannot be used ({}): the virtual devices are not shared safely with another instance",
                   path, why);
}

// A lock file of the runtime folder, or -1: only a regular file of this user,
// never followed through a link, never a pipe to wait on (another user's file
// could be held by that user for ever, or stand for what it points to).
int open_lock_file(const std::string& dir, const char* name) {
  if (dir.empty() || dir.front() != '/') return -1;
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    warn_unusable_once(path, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  else if (st.st_uid != ::geteuid()) why = "owned by user " + std::to_string(st.st_uid);
  if (why.empty()) return fd;
  ::close(fd);
  warn_unusable_once(path, why);
  return -1;
}

enum class LockResult { Locked, Busy, Failed };

// The exit has begun: a creation waiting for the change lock gives up.
std::atomic<bool> g_abandon{false};

// flock within a deadline (flock has no time limit of its own: it is asked
// again until then), given up at once when the exit has begun.
LockResult lock_within(int fd, int how, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return LockResult::Locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockResult::Failed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || g_abandon.load()) return LockResult::Busy;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Held for one creation or removal. Busy when another process kept it past
// the wait; a file that cannot be used leaves the change unprotected (logged).
class ServerChange {
 public:
  ServerChange(const std::string& dir, std::chrono::milliseconds wait) : fd_(open_lock_file(dir, kChangeFile)) {
    if (fd_ < 0) return;
    const auto r = lock_within(fd_, LOCK_EX, std::chrono::steady_clock::now() + wait);
    if (r == LockResult::Locked) return;
    if (r == LockResult::Failed) warn_unusable_once(dir + "/" + kChangeFile, std::strerror(errno));
    busy_ = r == LockResult::Busy;
    ::close(fd_);
    fd_ = -1;
  }
  ~ServerChange() {
    if (fd_ >= 0) ::close(fd_);
  }
  ServerChange(const ServerChange&) = delete;
  ServerChange& operator=(const ServerChange&) = delete;
  bool busy() const { return busy_; }

 private:
  int fd_;
  bool busy_ = false;
};

// This process's claim (under g_create_mu); a crash lets go of it before the
// crash clean-up's removal looks for other instances.
int g_claim_fd = -1;

void claim_devices(const std::string& dir) {
  if (g_claim_fd >= 0) return;
  const int fd = open_lock_file(dir, kUsersFile);
  if (fd < 0) return;
  // Only a removal's look (never long) takes it exclusively; a process
  // stopped in one is not waited for.
  if (lock_within(fd, LOCK_SH, std::chrono::steady_clock::now() + kDeviceLockWait) != LockResult::Locked) {
    ::close(fd);
    return;
  }
  g_claim_fd = fd;
  set_crash_release_fd(fd);
}

void release_claim() {
  if (g_claim_fd < 0) return;
  set_crash_release_fd(-1);
  ::close(g_claim_fd);
  g_claim_fd = -1;
}

// True when another running instance holds a claim, or may: a claim file that
// cannot be used keeps the devices.
bool claimed_by_others(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') return false;  // no runtime folder: each instance goes alone
  const int fd = open_lock_file(dir, kUsersFile);
  if (fd < 0) return true;
  bool others = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) warn_unusable_once(dir + "/" + kUsersFile, std::strerror(errno));
    others = true;
    break;
  }
  ::close(fd);
  return others;
}

std::string props_arg(const char* key, const char* description) {
  return std::string(key) + "='device.description=\"" + description + "\" priority.session=0 priority.driver=0'";
}

// Length of the Unicode white-space character at s[i] (0 when there is none),
// for splitting module arguments.
size_t ws_len(std::string_view s, size_t i) {
  const auto c = utf8_char_at(s, i);
  return c && is_unicode_space(c->cp) ? c->len : 0;
}

}  // namespace

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::shared_ptr<SoundTools> system_sound_tools() { return std::make_shared<SystemTools>(); }

std::shared_ptr<SoundTools> sound_tools() {
  std::lock_guard lock(g_tools_mu);
  if (!g_tools) g_tools = system_sound_tools();
  return g_tools;
}

void set_sound_tools(std::shared_ptr<SoundTools> tools) {
  std::lock_guard lock(g_tools_mu);
  g_tools = std::move(tools);
}

const char* server_kind_text(ServerKind k) {
  switch (k) {
    case ServerKind::PipeWire: return "pipewire";
    case ServerKind::PulseAudio: return "pulseaudio";
    case ServerKind::Other: return "other";
  }
  return "other";
}

bool list_has_name(std::string_view listing, std::string_view name) {
  for (auto line : split(listing, '\n')) {
    auto fields = split(line, '\t');
    if (fields.size() >= 2 && trim_unicode_space(fields[1]) == name) return true;
  }
  return false;
}

bool is_own_device_name(std::string_view name) {
  auto t = trim_unicode_space(name);
  constexpr std::string_view mon = ".monitor";
  if (t.size() >= mon.size() && t.substr(t.size() - mon.size()) == mon) t = t.substr(0, t.size() - mon.size());
  return t == kVoiceSink || t == kSpeakerSink || t == kMicSource;
}

std::string info_value(std::string_view info, std::string_view prefix) {
  for (auto line : split(info, '\n')) {
    auto t = trim_unicode_space(line);
    if (t.substr(0, prefix.size()) == prefix) return std::string(trim_unicode_space(t.substr(prefix.size())));
  }
  return {};
}

std::optional<AudioServerInfo> parse_server_info(std::string_view info) {
  std::optional<std::string> name;
  for (auto line : split(info, '\n')) {
    auto t = trim_unicode_space(line);
    if (t.starts_with("Server Name:")) {
      name = std::string(trim_unicode_space(t.substr(12)));
      break;
    }
  }
  if (!name) return std::nullopt;
  const std::string version = info_value(info, "Server Version:");
  AudioServerInfo out;
  if (auto p = name->find("PipeWire"); p != std::string::npos) {
    out.kind = ServerKind::PipeWire;
    std::string_view v = trim_unicode_space(std::string_view(*name).substr(p + 8));
    while (!v.empty() && v.back() == ')') v.remove_suffix(1);
    v = trim_unicode_space(v);
    out.version = v.empty() ? version : std::string(v);
    return out;
  }
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
  out.kind = lower == "pulseaudio" ? ServerKind::PulseAudio : ServerKind::Other;
  out.version = version;
  return out;
}

bool args_have_pair(std::string_view args, std::string_view key, std::string_view value) {
  const std::string want = std::string(key) + "=" + std::string(value);
  size_t i = 0, start = 0;
  bool in_token = false;
  while (i < args.size()) {
    size_t w = ws_len(args, i);
    if (w > 0) {
      if (in_token && args.substr(start, i - start) == want) return true;
      in_token = false;
      i += w;
    } else {
      if (!in_token) {
        in_token = true;
        start = i;
      }
      ++i;
    }
  }
  return in_token && args.substr(start) == want;
}

std::optional<OwnModule> classify_module_line(std::string_view line) {
  auto fields = split(line, '\t');
  auto idx = parse_u32(trim_unicode_space(fields[0]));
  if (!idx) return std::nullopt;
  const std::string_view name = fields.size() > 1 ? trim_unicode_space(fields[1]) : std::string_view();
  const std::string_view args = fields.size() > 2 ? fields[2] : std::string_view();
  if (name == "module-remap-source" && args_have_pair(args, "source_name", kMicSource))
    return OwnModule{*idx, ModuleRole::Dependant};
  if (name == "module-null-sink" &&
      (args_have_pair(args, "sink_name", kVoiceSink) || args_have_pair(args, "sink_name", kSpeakerSink)))
    return OwnModule{*idx, ModuleRole::Sink};
  if (name == "module-loopback" && args_have_pair(args, "source", std::string(kSpeakerSink) + ".monitor"))
    return OwnModule{*idx, ModuleRole::Dependant};
  return std::nullopt;
}

std::vector<OwnModule> collect_own_modules(std::string_view listing) {
  std::vector<OwnModule> out;
  for (auto line : split(listing, '\n'))
    if (auto m = classify_module_line(line)) out.push_back(*m);
  return out;
}

std::vector<OwnModule> unload_order(std::vector<OwnModule> mods) {
  std::stable_sort(mods.begin(), mods.end(), [](const OwnModule& a, const OwnModule& b) {
    if (a.role != b.role) return a.role == ModuleRole::Dependant;
    return a.index > b.index;
  });
  return mods;
}

std::vector<std::string> voice_sink_load_args() {
  return {"load-module", "module-null-sink", std::string("sink_name=") + kVoiceSink,
          "rate=48000",  "channels=2",       props_arg("sink_properties", kVoiceDescription)};
}
std::vector<std::string> mic_load_args() {
  return {"load-module", "module-remap-source", std::string("master=") + kVoiceSink + ".monitor",
          std::string("source_name=") + kMicSource, props_arg("source_properties", kMicDescription)};
}
std::vector<std::string> speaker_load_args() {
  return {"load-module", "module-null-sink", std::string("sink_name=") + kSpeakerSink,
          "rate=48000",  "channels=2",       props_arg("sink_properties", kSpeakerDescription)};
}
std::vector<std::string> loopback_load_args() {
  return {"load-module", "module-loopback", std::string("source=") + kSpeakerSink + ".monitor", "source_dont_move=true",
          "latency_msec=40"};
}

bool tool_available(SoundTools& t) {
  for (const char* tool : {"pactl", "pacat", "parec"})
    if (!t.tool_runs(tool)) return false;
  return true;
}

std::optional<AudioServerInfo> audio_server_info(SoundTools& t) {
  auto info = t.run_pactl({"info"});
  if (!info) return std::nullopt;
  return parse_server_info(*info);
}

bool virtual_mic_loaded(SoundTools& t) {
  auto out = t.run_pactl({"list", "short", "sources"});
  return out && list_has_name(*out, kMicSource);
}

namespace {

void repair_default(SoundTools& t, const std::string& current, const char* listing, const char* command,
                    bool skip_monitors) {
  const std::string list = t.run_pactl({"list", "short", listing}).value_or("");
  if (!is_own_device_name(current)) return;
  for (auto line : split(list, '\n')) {
    auto fields = split(line, '\t');
    if (fields.size() < 2) continue;
    const std::string_view name = trim_unicode_space(fields[1]);
    if (name.empty() || is_own_device_name(name)) continue;
    if (skip_monitors && name.ends_with(".monitor")) continue;
    if (t.run_pactl({command, std::string(name)}))
      sys_log().info("[audio] default {} was {} (ours): back to {}", listing, current, name);
    return;
  }
}

}  // namespace

namespace {

std::expected<void, std::string> create_under_lock(SoundTools& t) {
  if (!tool_available(t)) return std::unexpected(std::string("tools"));
  if (!audio_server_info(t)) return std::unexpected(std::string("no_server"));
  const ServerChange change(t.instances_dir(), kDeviceLockWait);
  if (change.busy()) {
    sys_log().warn("[audio] {} is held by another process: virtual devices not created now", kChangeFile);
    return std::unexpected(std::string("busy"));
  }
  claim_devices(t.instances_dir());
  const std::string sinks = t.run_pactl({"list", "short", "sinks"}).value_or("");
  if (!list_has_name(sinks, kVoiceSink) && !t.run_pactl(voice_sink_load_args()))
    return std::unexpected(std::string("create_failed"));
  if (!virtual_mic_loaded(t) && !t.run_pactl(mic_load_args())) return std::unexpected(std::string("create_failed"));
  if (!virtual_mic_loaded(t)) return std::unexpected(std::string("create_failed"));

  const std::string sinks2 = t.run_pactl({"list", "short", "sinks"}).value_or("");
  bool speaker_ok = true;
  if (!list_has_name(sinks2, kSpeakerSink) && !t.run_pactl(speaker_load_args())) {
    sys_log().warn("[audio] Velmora Speaker not created");
    speaker_ok = false;
  }
  if (speaker_ok) {
    const std::string modules = t.run_pactl({"list", "short", "modules"}).value_or("");
    bool present = false;
    for (const auto& m : collect_own_modules(modules)) {
      if (m.role != ModuleRole::Dependant) continue;
      const std::string prefix = std::to_string(m.index) + "\t";
      for (auto line : split(modules, '\n'))
        if (line.starts_with(prefix) && line.find("module-loopback") != std::string_view::npos) present = true;
    }
    if (!present && !t.run_pactl(loopback_load_args())) sys_log().warn("[audio] Velmora Speaker loopback not created");
  }
  if (auto info = t.run_pactl({"info"})) {
    const std::string sink = info_value(*info, "Default Sink:");
    const std::string source = info_value(*info, "Default Source:");
    repair_default(t, sink, "sinks", "set-default-sink", false);
    repair_default(t, source, "sources", "set-default-source", true);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> create_virtual_devices(SoundTools& t) {
  const uint64_t ended_before = g_changes_ended.load();
  std::lock_guard lock(g_create_mu);
  if (g_changes_ended.load() != ended_before && g_last_creation) return *g_last_creation;
  auto r = create_under_lock(t);
  g_last_creation = r;
  g_changes_ended.fetch_add(1);
  return r;
}

uint64_t server_answers() { return g_answers.load(std::memory_order_relaxed); }

std::expected<void, std::string> remake_virtual_mic(SoundTools& t) {
  std::lock_guard lock(g_create_mu);
  if (!tool_available(t)) return std::unexpected(std::string("tools"));
  {
    const ServerChange change(t.instances_dir(), kDeviceLockWait);
    if (change.busy()) return std::unexpected(std::string("busy"));
    const std::string modules = t.run_pactl({"list", "short", "modules"}).value_or("");
    for (auto line : split(modules, '\n')) {
      auto m = classify_module_line(line);
      if (m && line.find("module-remap-source") != std::string_view::npos)
        (void)t.run_pactl({"unload-module", std::to_string(m->index)});
    }
  }
  auto r = create_under_lock(t);
  g_last_creation = r;
  g_changes_ended.fetch_add(1);
  return r;
}

std::expected<void, std::string> remake_virtual_mic() { return remake_virtual_mic(*sound_tools()); }

void abandon_device_creation() { g_abandon.store(true); }

uint8_t create_virtual_devices_status(SoundTools& t) { return create_virtual_devices(t) ? 255 : 2; }

void remove_virtual_devices(SoundTools& t, const std::string& marker_path) {
  // Not while a creation runs: it would add its remaining modules after this
  // listing, and they would outlive the exit.
  std::lock_guard lock(g_create_mu);
  g_last_creation.reset();
  g_changes_ended.fetch_add(1);
  // Not used any more here, whatever happens below.
  release_claim();
  // A quit never waits on another process: one that holds the change lock is
  // making or removing the devices itself, and what it makes it uses.
  const ServerChange change(t.instances_dir(), std::chrono::milliseconds(0));
  if (change.busy()) {
    sys_log().info("[audio] virtual devices kept (another instance is changing them)");
    return;
  }
  const bool others = claimed_by_others(t.instances_dir());
  struct stat st {};
  if (!marker_path.empty() && ::stat(marker_path.c_str(), &st) == 0) {
    sys_log().info("[audio] virtual devices kept (persistent configuration installed)");
    return;
  }
  if (others) {
    sys_log().info("[audio] virtual devices kept (another instance uses them)");
    return;
  }
  auto listing = t.run_pactl({"list", "short", "modules"});
  if (!listing) return;
  size_t count = 0;
  // By index: unloading by name would also take modules of the same kind
  // that belong to other programs.
  for (const auto& m : unload_order(collect_own_modules(*listing)))
    if (t.run_pactl({"unload-module", std::to_string(m.index)})) ++count;
  if (count > 0) sys_log().info("[audio] virtual mic removed ({} modules)", count);
}

std::optional<std::string> run_pactl(const std::vector<std::string>& args) { return sound_tools()->run_pactl(args); }
bool tool_runs(const std::string& name) { return sound_tools()->tool_runs(name); }
bool tool_available() { return tool_available(*sound_tools()); }
std::optional<AudioServerInfo> audio_server_info() { return audio_server_info(*sound_tools()); }
bool virtual_mic_loaded() { return virtual_mic_loaded(*sound_tools()); }
std::expected<void, std::string> create_virtual_devices() { return create_virtual_devices(*sound_tools()); }
uint8_t create_virtual_devices_status() { return create_virtual_devices_status(*sound_tools()); }
void remove_virtual_devices() { remove_virtual_devices(*sound_tools()); }

}  // namespace velmora::sound_server
