/*
 * Reads /proc text and turns it into CPU times, context switches, names and memory figures. The
 * single-value readers each parse one file, and the two samplers walk a /proc directory and gather
 * those values into maps by id. Nothing is kept between calls: CPU times and switch counts are
 * running totals, so a caller measures a span by subtracting two readings.
 */
#include "support/proc_usage.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace velmora::bench {

namespace {
fs::path proc_of(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// The fields after the name of a stat file (the name may hold spaces and parentheses).
std::istringstream after_name(const std::string& stat) {
  // The last parenthesis ends the name even when the name holds one: "7 (a) b) S 1" leaves "S 1".
  // Skipping two characters drops the parenthesis and the space, so the first word read is field
  // 3.
  const auto close = stat.rfind(')');
  return std::istringstream(close == std::string::npos || close + 2 > stat.size() ? std::string()
                                                                                  : stat.substr(close + 2));
}
}  // namespace

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint64_t stat_cpu_ns(const fs::path& stat) {
  auto rest = after_name(read_text(stat));
  std::string f;
  std::uint64_t ut = 0, st = 0;
  // Fields 14 and 15 of the file: user and system time in clock ticks.
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) ut = std::stoull(f);
    if (i == 15) st = std::stoull(f);
  }
  // At 100 ticks a second one tick is 10000000 ns, so 7 user and 3 system ticks give 100000000 ns.
  return (ut + st) * (1000000000ull / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)));
}

std::uint64_t process_cpu_ns(pid_t pid) { return stat_cpu_ns(proc_of(pid) / "stat"); }

pid_t parent_of(pid_t pid) {
  auto rest = after_name(read_text(proc_of(pid) / "stat"));
  std::string state;
  pid_t ppid = -1;
  // With an empty file the read of state fails, and the failed stream then leaves ppid at -1.
  rest >> state >> ppid;
  return ppid;
}

std::string comm_of(const fs::path& task) {
  std::string c = read_text(task / "comm");
  while (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

std::uint64_t task_cpu_ns(const fs::path& task) {
  std::ifstream ss(task / "schedstat");
  std::uint64_t ns = 0;
  if (ss >> ns) return ns;
  return stat_cpu_ns(task / "stat");
}

namespace {

// The prefix test matters because "nonvoluntary_ctxt_switches:" also contains the voluntary key.
// With 40 voluntary and 3 forced switches this gives 43, or 40 without forced_too.
std::uint64_t switches_of(const fs::path& task, bool forced_too) {
  std::istringstream in(read_text(task / "status"));
  std::string line;
  std::uint64_t n = 0;
  while (std::getline(in, line))
    if (line.starts_with("voluntary_ctxt_switches:") || (forced_too && line.starts_with("nonvoluntary_ctxt_switches:")))
      n += std::stoull(line.substr(line.find(':') + 1));
  return n;
}

}  // namespace

std::uint64_t task_switches(const fs::path& task) { return switches_of(task, true); }
std::uint64_t task_voluntary_switches(const fs::path& task) { return switches_of(task, false); }

std::map<pid_t, Sample> thread_samples(pid_t pid) {
  std::map<pid_t, Sample> out;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty map instead of an exception.
  for (const auto& e : fs::directory_iterator(proc_of(pid) / "task", ec)) {
    const pid_t tid = std::atoi(e.path().filename().c_str());
    out[tid] =
        Sample{comm_of(e.path()), task_cpu_ns(e.path()), task_switches(e.path()), task_voluntary_switches(e.path())};
  }
  return out;
}

std::map<pid_t, Sample> children_samples(pid_t pid) {
  std::map<pid_t, Sample> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename();
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    const pid_t p = std::atoi(n.c_str());
    if (parent_of(p) != pid) continue;
    out[p] = Sample{comm_of(e.path()), process_cpu_ns(p), 0};
  }
  return out;
}

double smaps_rollup_kb(pid_t pid, const std::string& field) {
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  // The colon keeps "Pss" from matching a longer field such as "Pss_Anon:".
  const std::string key = field + ":";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::atof(line.c_str() + key.size());
  return 0;
}

}  // namespace velmora::bench
