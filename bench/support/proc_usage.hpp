#pragma once
// What the benchmark programs read of /proc: a process's CPU (every thread,
// living and ended), its threads' CPU and context switches by name, its
// children, and a file's whole text.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velmora::bench {

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& p);

// User plus system time of a /proc stat file, in nanoseconds (tick resolution).
std::uint64_t stat_cpu_ns(const std::filesystem::path& stat);

// A process's CPU, every thread included (ended ones too), in nanoseconds and seconds.
std::uint64_t process_cpu_ns(pid_t pid);
inline double process_cpu_s(pid_t pid) { return static_cast<double>(process_cpu_ns(pid)) / 1e9; }

// The parent of a process; -1 when it is gone.
pid_t parent_of(pid_t pid);

// The name the kernel keeps for a task or process directory (15 characters at most).
std::string comm_of(const std::filesystem::path& task);

// Nanoseconds of CPU of one task, from schedstat (exact) or stat (ticks).
std::uint64_t task_cpu_ns(const std::filesystem::path& task);

// Context switches of one task (voluntary plus forced): about one per wake-up.
std::uint64_t task_switches(const std::filesystem::path& task);
// Its voluntary switches alone: the times it went to sleep, which on a loaded
// machine are the wake-ups without the preemptions.
std::uint64_t task_voluntary_switches(const std::filesystem::path& task);

struct Sample {
  std::string name;
  std::uint64_t ns = 0;
  std::uint64_t switches = 0;
  std::uint64_t voluntary = 0;
};

// The living threads of a process by thread id: name, CPU and context switches.
std::map<pid_t, Sample> thread_samples(pid_t pid);

// The children of a process by process id: name and CPU (no switches).
std::map<pid_t, Sample> children_samples(pid_t pid);

// One field of a process's /proc/<pid>/smaps_rollup ("Rss", "Pss", "Anonymous"...) in kB; 0 when unreadable.
double smaps_rollup_kb(pid_t pid, const std::string& field);

}  // namespace velmora::bench
