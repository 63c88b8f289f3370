#pragma once
// What an assistive technology sees of the application in this test program,
// read through the accessibility bus by tests/support/desktop/atspi_tree.py. The
// application answers the bus from its main loop, so the reader runs as a
// child while this thread keeps the loop going.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/common/json.hpp"
#include "base/common/spawn.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_process.hpp"

namespace velmora::test {

// One showing object of a showing window.
struct Accessible {
  std::string window;  // the window's title and index among those of that title ("Velmora#1")
  std::string role;    // AT-SPI's role name ("push button", "entry")
  std::string name;
  std::string text;  // what its text holds (an entry's value, a label's words)
  std::vector<std::string> states;
  std::vector<std::string> actions;
  // Where it says it is on the screen: x, y, width, height (none without a component).
  std::optional<std::array<int, 4>> extents;
  bool has_state(std::string_view s) const {
    for (const auto& x : states)
      if (x == s) return true;
    return false;
  }
};

// Whether the reader can run here (Python with the AT-SPI bindings).
inline bool atspi_reader_available() {
  return run_capture("/usr/bin/python3 -c 'import gi; gi.require_version(\"Atspi\", \"2.0\")' 2>&1").empty();
}

// Runs the reader on this process with `args`, keeping the main loop going;
// its exit status and its output, or nothing when it did not end in time.
inline std::optional<std::pair<int, std::string>> run_atspi_reader(
    const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  const std::filesystem::path script = std::filesystem::path(src ? src : ".") / "tests/support/desktop/atspi_tree.py";
  const auto out_path = std::filesystem::temp_directory_path() / ("atspi-" + std::to_string(::getpid()) + ".jsonl");
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return std::nullopt;
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), std::to_string(::getpid())};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions opts;
  // Its complaints too (lines that are not records are passed over), for a failure to show.
  opts.out = opts.err = ChildStream::from(out);
  const pid_t pid = spawn_child(argv, opts).value_or(-1);
  ::close(out);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  const bool ended = pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove(out_path);
    return std::nullopt;
  }
  std::string text = read_text(out_path);
  std::filesystem::remove(out_path);
  return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

// Every showing object of this process's showing windows, in tree order.
inline std::vector<Accessible> accessible_tree() {
  std::vector<Accessible> out;
  auto r = run_atspi_reader({"dump"});
  if (!r || r->first != 0) return out;
  std::istringstream in(r->second);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    Accessible a{j.value("window", ""), j.value("role", ""), j.value("name", ""), j.value("text", ""), {}, {}, {}};
    for (const auto& s : j.value("states", json::array())) a.states.push_back(s.get<std::string>());
    for (const auto& s : j.value("actions", json::array())) a.actions.push_back(s.get<std::string>());
    if (const auto e = j.value("extents", json()); e.is_array() && e.size() == 4)
      a.extents = std::array<int, 4>{e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>()};
    out.push_back(std::move(a));
  }
  return out;
}

// The tree once `pred` holds for it (the last one read when it never does).
inline std::vector<Accessible> accessible_tree_when(const std::function<bool(const std::vector<Accessible>&)>& pred,
                                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<Accessible> tree;
  pump_until(
      [&] {
        tree = accessible_tree();
        return pred(tree);
      },
      limit);
  return tree;
}

// Whether any object of the tree names or holds `words`.
inline bool tree_says(const std::vector<Accessible>& tree, const std::string& words) {
  for (const auto& a : tree)
    if (a.name.find(words) != std::string::npos || a.text.find(words) != std::string::npos) return true;
  return false;
}

// The tree a line an object, for a failure's message: window, role, name, text and extents.
inline std::string tree_listing(const std::vector<Accessible>& tree) {
  std::string s;
  for (const auto& a : tree) {
    s += a.window + " | " + a.role + " | " + a.name + " | " + a.text + " | ";
    if (a.extents) {
      const auto& e = *a.extents;
      s += std::to_string(e[0]) + "," + std::to_string(e[1]) + " " + std::to_string(e[2]) + "x" + std::to_string(e[3]);
    } else {
      s += "-";
    }
    s += "\n";
  }
  return s;
}

// Does the first action of the first showing object of this role and name, as
// a screen reader's user activates it; whether that was done.
inline bool press_accessible(const std::string& role, const std::string& name) {
  auto r = run_atspi_reader({"press", role, name});
  return r && r->first == 0;
}

}  // namespace velmora::test
