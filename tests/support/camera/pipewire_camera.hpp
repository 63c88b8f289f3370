#pragma once
// A camera inside PipeWire, for the tests that read one through PipeWire's V4L2
// layer (pipewire-v4l2): a private session bus, PipeWire and WirePlumber in a
// folder of their own (runtime folder, home and configuration), with PipeWire's
// video test source offered as a camera node the way a real camera is (wrapped
// in an adapter, so a stream can negotiate its format). Started by the
// constructor, stopped by the destructor, each process by its own id.
//
// The sound tests start PipeWire with its PulseAudio server for themselves; this
// one adds no PulseAudio server and a camera instead.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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

class PipeWireCamera {
 public:
  // The node's name and the camera's card name as the V4L2 layer reports it.
  static constexpr const char* kNodeName = "velmora-test-camera";
  static constexpr const char* kCardName = "Velmora test source";

  // Whether this machine has what the camera needs (scripts/setup installs it).
  static bool available() {
    for (const char* prog : {"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "pw-v4l2"})
      if (!on_path(prog)) return false;
    return true;
  }

  PipeWireCamera() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-pwcam-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    const auto runtime = dir_ / "runtime";
    const auto conf = dir_ / "home" / ".config" / "pipewire" / "pipewire.conf.d";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(conf);
    ::chmod(runtime.c_str(), 0700);
    // PipeWire maps the test source's factory to its library only when told to.
    std::ofstream(conf / "velmora-test-camera.conf") << "context.spa-libs = {\n"
                                                     << "  videotestsrc = videotestsrc/libspa-videotestsrc\n"
                                                     << "}\n"
                                                     << "context.objects = [\n"
                                                     << "  { factory = adapter args = {\n"
                                                     << "      factory.name = videotestsrc\n"
                                                     << "      node.name = " << kNodeName << "\n"
                                                     << "      node.description = \"" << kCardName << "\"\n"
                                                     << "      media.class = Video/Source\n"
                                                     << "  } }\n"
                                                     << "]\n";
    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    for (char** e = environ; e && *e; ++e) {
      const std::string_view kv = *e;
      if (kv.starts_with("XDG_RUNTIME_DIR=") || kv.starts_with("HOME=") || kv.starts_with("XDG_CONFIG_HOME=") ||
          kv.starts_with("XDG_STATE_HOME=") || kv.starts_with("PIPEWIRE_") || kv.starts_with("PULSE_SERVER=") ||
          kv.starts_with("DBUS_SESSION_BUS_ADDRESS="))
        continue;
      env_.emplace_back(kv);
    }
    own_env_ = {"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + (dir_ / "home").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus};
    env_.insert(env_.end(), own_env_.begin(), own_env_.end());

    // WirePlumber needs a session bus; a private one keeps it apart from any other.
    if (!start({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, "dbus.log") ||
        !wait_for([&] { return std::filesystem::exists(dir_ / "bus"); }) || !start({"pipewire"}, "pipewire.log") ||
        !wait_for([&] { return std::filesystem::exists(runtime / "pipewire-0"); }) ||
        !start({"wireplumber"}, "wireplumber.log") ||
        !wait_for([&] { return listed("Client", "WirePlumber") && listed("Node", kNodeName); })) {
      if (error_.empty()) error_ = "PipeWire's camera did not come up (logs in " + dir_.string() + ")";
      stop();
      return;
    }
    ready_ = true;
  }

  ~PipeWireCamera() {
    stop();
    if (ready_) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  PipeWireCamera(const PipeWireCamera&) = delete;
  PipeWireCamera& operator=(const PipeWireCamera&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // NAME=value pairs that point a program at this PipeWire and its bus.
  const std::vector<std::string>& client_env() const { return own_env_; }

 private:
  static bool on_path(const char* prog) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= p.size();) {
      const std::size_t end = p.find(':', at);
      const std::string dir = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!dir.empty() && ::access((std::filesystem::path(dir) / prog).c_str(), X_OK) == 0) return true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return false;
  }

  template <typename F>
  bool wait_for(F ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether `pw-cli ls <kind>` lists an object with this text in its properties.
  bool listed(const char* kind, const char* text) const {
    std::string cmd = "env";
    for (const auto& e : own_env_) cmd += " '" + e + "'";
    cmd += std::string(" pw-cli ls ") + kind + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out.find(text) != std::string::npos;
  }

  bool start(const std::vector<std::string>& args, const char* log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      error_ = "cannot start " + args[0];
      return false;
    }
    pids_.push_back(pid);
    return true;
  }

  // The last started first: WirePlumber, PipeWire, then the bus.
  void stop() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      int st = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(*it, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(*it, SIGKILL);
          ::waitpid(*it, &st, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    pids_.clear();
  }

  std::filesystem::path dir_;
  std::vector<std::string> env_, own_env_;
  std::vector<pid_t> pids_;
  std::string error_;
  bool ready_ = false;
};

}  // namespace velmora::test
