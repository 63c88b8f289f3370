#pragma once
// The two sound servers the sound path is tested against: the private
// PulseAudio daemon that scripts/with-services starts, and PipeWire with its
// PulseAudio server (pipewire, wireplumber, pipewire-pulse), which a test
// program starts itself in a private runtime folder the first time a test asks
// for it and stops when the program ends. A test that restarts its server
// starts one of either kind of its own (`PrivateSoundServer`). `UseSoundServer`
// points the whole process at one of them: its client, its device layer and the
// children it starts (pactl, pacat, parec).
#include "audio/devices/host.hpp"
#include "audio/devices/pulse_host.hpp"
#include "audio/pulse/client.hpp"
#include "support/services.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::test {

// A sound server of the test's own in a private runtime folder and home:
// nothing of the user's (or an earlier run's) configuration or remembered
// defaults. Stopped, by its own process ids, when the object goes; it can be
// killed (as a crash would end it) and started again on the same folder.
class PrivateSoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };

  explicit PrivateSoundServer(Kind kind) : kind_(kind) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-sound-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "home");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv = *e;
      if (kv.starts_with("XDG_RUNTIME_DIR=") || kv.starts_with("HOME=") || kv.starts_with("PULSE_SERVER=") ||
          kv.starts_with("XDG_CONFIG_HOME=") || kv.starts_with("XDG_STATE_HOME=") || kv.starts_with("PIPEWIRE_"))
        continue;
      env_.emplace_back(kv);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    env_.push_back("HOME=" + (dir_ / "home").string());
    // The session manager's warnings too, for a failure's message.
    if (kind_ == Kind::PipeWire) env_.push_back("WIREPLUMBER_DEBUG=2");
    if (kind_ == Kind::PulseAudio) {
      std::erase_if(env_, [](const std::string& kv) { return kv.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
      env_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string());
    }
    start();
  }

  ~PrivateSoundServer() {
    stop(SIGTERM);
    if (!dir_.empty() && error_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool running() const { return !address_.empty(); }
  // "unix:/tmp/.../pulse/native"
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

  // For a failure's message: whether each of the server's programs still
  // runs, and the end of its log.
  std::string diagnosis() const {
    std::string out;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      const bool alive = ::waitpid(pids_[i], nullptr, WNOHANG) == 0;
      out += logs_[i].filename().string() + (alive ? " (running):\n" : " (ended):\n");
      std::ifstream in(logs_[i]);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > 12) lines.erase(lines.begin());
      }
      for (const auto& l : lines) out += "  " + l + "\n";
    }
    if (kind_ == Kind::PipeWire && !dir_.empty()) {
      // The defaults as the session manager keeps them.
      const std::string cmd =
          "XDG_RUNTIME_DIR='" + (dir_ / "runtime").string() + "' timeout 5 pw-metadata -n default 2>&1";
      out += "pw-metadata -n default:\n";
      if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) out += "  " + std::string(buf);
        ::pclose(f);
      }
    }
    return out;
  }

  // Ends the server at once, the way a crash does.
  void kill_server() { stop(SIGKILL); }
  // Sends every program of the server a signal: SIGSTOP and SIGCONT make a
  // server that does not answer for a while.
  void signal_server(int sig) {
    for (pid_t pid : pids_) ::kill(pid, sig);
  }

  // Starts it (again) on its runtime folder; true once its PulseAudio server
  // answers with its state.
  bool start() {
    if (running()) return true;
    error_.clear();
    // A loaded machine (two cores and a CPU stress beside the tests) takes a
    // while to bring PipeWire's three programs up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto runtime = dir_ / "runtime";
    if (kind_ == Kind::PipeWire) {
      // The session manager and the PulseAudio server are clients of the
      // daemon: started before it listens, the session manager gives up at
      // once (and without it no stream is ever linked, so none ever comes up),
      // and the PulseAudio server loses its modules.
      if (!launch({"pipewire"})) return false;
      while (!accepts(runtime / "pipewire-0")) {
        if (std::chrono::steady_clock::now() >= deadline) return fail("PipeWire did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!launch({"wireplumber"}) || !launch({"pipewire-pulse"})) return false;
    } else {
      // A bus of its own: the daemon gives up when the session's bus already
      // has a PulseAudio (the test services' one) registered.
      const auto bus = dir_ / "bus";
      std::filesystem::remove(bus);
      if (!launch({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()})) return false;
      while (!accepts(bus)) {
        if (std::chrono::steady_clock::now() >= deadline) return fail("its session bus did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!launch({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                   "--load=module-native-protocol-unix", "--load=module-always-sink"}))
        return false;
    }
    const auto socket = runtime / "pulse" / "native";
    const std::string address = "unix:" + socket.string();
    // Ready when its PulseAudio server answers with its state and, on
    // PipeWire, the session manager has published the defaults: until then
    // the server has nowhere to keep a default (pactl's set-default-source is
    // refused) and no client hears of a change of it. A loaded machine brings
    // the session manager up seconds after the PulseAudio server.
    // Each look is a connection of its own: what a connection made before
    // the defaults existed reports of them is not what this waits for.
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket)) {
        if (auto st = pulse::Client::create(address)->state(std::chrono::milliseconds(2000))) {
          answered = true;
          if (kind_ == Kind::PulseAudio || has_defaults(*st)) {
            address_ = address;
            return true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail(answered ? "its session manager published no default devices" : "its PulseAudio server did not answer");
  }

  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

 private:
  // The PulseAudio server of PipeWire names the defaults "@DEFAULT_SINK@"
  // and "@DEFAULT_SOURCE@" while no session manager has set them.
  static bool has_defaults(const pulse::ServerState& st) {
    return !st.default_sink.empty() && !st.default_sink.starts_with('@') && !st.default_source.empty() &&
           !st.default_source.starts_with('@');
  }

  bool fail(const std::string& why) {
    error_ = why + " (logs in " + dir_.string() + ")";
    stop(SIGTERM);
    return false;
  }

  bool launch(const std::vector<std::string>& argv) {
    const auto log = dir_ / (argv[0] + "-" + std::to_string(launches_++) + ".log");
    pid_t pid = spawn(argv, env_, log);
    if (pid <= 0) {
      error_ = "cannot start " + argv[0];
      stop(SIGTERM);
      return false;
    }
    pids_.push_back(pid);
    logs_.push_back(log);
    return true;
  }

  // Whether a server listens on the socket at `path`.
  static bool accepts(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::copy(p.begin(), p.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::filesystem::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  void stop(int sig) {
    address_.clear();
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) ::kill(*it, sig);
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      int st = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (::waitpid(*it, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(*it, SIGKILL);
          ::waitpid(*it, &st, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    pids_.clear();
    logs_.clear();
  }

  Kind kind_;
  std::filesystem::path dir_;
  std::vector<std::string> env_;
  std::vector<pid_t> pids_;
  std::vector<std::filesystem::path> logs_;
  int launches_ = 0;
  std::string address_;
  std::string error_;
};

// PipeWire with its PulseAudio server, started on first use and stopped when
// the program ends; shared by the program's tests.
class PipeWireServer {
 public:
  static PrivateSoundServer& shared() {
    static PrivateSoundServer server(PrivateSoundServer::Kind::PipeWire);
    return server;
  }
};

// What `PrivateSoundServer::diagnosis` says of the server a parameterised
// test runs against, when the test started it.
inline std::string sound_server_diagnosis(const std::string& which) {
  return which == "pipewire" ? PipeWireServer::shared().diagnosis() : std::string();
}

// Points the process at the server at `address` for the life of the object.
class UseSoundServer {
 public:
  explicit UseSoundServer(const std::string& address) : address_(address) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
    client_ = pulse::Client::create(address);
    pulse::set_client(client_);
    audio::set_audio_host(audio::make_pulse_host(client_));
  }
  ~UseSoundServer() {
    audio::set_audio_host(nullptr);
    pulse::set_client(nullptr);
    if (old_) ::setenv("PULSE_SERVER", old_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
  }
  UseSoundServer(const UseSoundServer&) = delete;
  UseSoundServer& operator=(const UseSoundServer&) = delete;
  pulse::Client& client() { return *client_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::optional<std::string> old_;
  std::shared_ptr<pulse::Client> client_;
};

// The address of the server a parameterised test runs against: "pulseaudio"
// (scripts/with-services) or "pipewire" (started here). Empty when that server
// cannot run; `why` says why.
inline std::string sound_server_address(const std::string& which, std::string& why) {
  if (which == "pipewire") {
    auto& pw = PipeWireServer::shared();
    why = pw.error();
    return pw.address();
  }
  const char* v = std::getenv("PULSE_SERVER");
  if (!v || !*v) why = "PULSE_SERVER is not set (run through scripts/with-services)";
  return v ? v : "";
}

}  // namespace velmora::test

// Points the test at the server its parameter names, or fails (skips outside
// scripts/test) when that server cannot run.
#define VELMORA_USE_SOUND_SERVER(which, holder)                                  \
  do {                                                                           \
    std::string why_;                                                            \
    std::string addr_ = ::velmora::test::sound_server_address(which, why_);      \
    if (addr_.empty()) {                                                         \
      if (::velmora::test::services_expected()) FAIL() << which << ": " << why_; \
      GTEST_SKIP() << which << ": " << why_;                                     \
    }                                                                            \
    holder.emplace(addr_);                                                       \
  } while (0)
