#include "audio/pulse/realtime.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::pulse {
namespace {

// The CPU-time limit of real-time threads, for the whole process `pid`
// (RealtimeKit refuses a process without one). An existing lower limit stays.
bool limit_rt_time(pid_t pid) {
  struct rlimit cur {};
  if (::prlimit(pid, RLIMIT_RTTIME, nullptr, &cur) != 0) return false;
  const rlim_t want = static_cast<rlim_t>(kAudioRtTimeUsec);
  if (cur.rlim_cur <= want) return true;
  struct rlimit next {
    std::min(want, cur.rlim_max), cur.rlim_max
  };
  return ::prlimit(pid, RLIMIT_RTTIME, &next, nullptr) == 0;
}

bool set_realtime(pid_t tid) {
  sched_param p{};
  p.sched_priority = kAudioRealtimePriority;
  // Threads and children the raised thread starts begin at the normal priority.
  return ::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
}

bool set_nice(pid_t tid) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kAudioNiceLevel) == 0; }

// One call to RealtimeKit; the error text when it refused or is not there.
std::expected<void, std::string> rtkit(const char* method, GVariant* args) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!bus) {
    std::string why = err ? err->message : "sem barramento do sistema";
    if (err) g_error_free(err);
    g_variant_unref(g_variant_ref_sink(args));
    return std::unexpected(why);
  }
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                            "org.freedesktop.RealtimeKit1", method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &err);
  g_object_unref(bus);
  if (!r) {
    std::string why = err ? err->message : "sem resposta";
    if (err) g_error_free(err);
    return std::unexpected(why);
  }
  g_variant_unref(r);
  return {};
}

}  // namespace

std::expected<std::string, std::string> raise_audio_priority(pid_t pid, pid_t tid) {
  const bool limited = limit_rt_time(pid);
  if (limited && set_realtime(tid)) return fmt::format("tempo real {}", kAudioRealtimePriority);
  std::string rt_why = limited ? std::strerror(errno) : "sem limite RLIMIT_RTTIME";
  if (limited) {
    auto r =
        rtkit("MakeThreadRealtimeWithPID", g_variant_new("(ttu)", static_cast<guint64>(pid), static_cast<guint64>(tid),
                                                         static_cast<guint32>(kAudioRealtimePriority)));
    if (r) return fmt::format("tempo real {} (rtkit)", kAudioRealtimePriority);
    rt_why = r.error();
  }
  if (set_nice(tid)) return fmt::format("nice {}", kAudioNiceLevel);
  auto r = rtkit("MakeThreadHighPriorityWithPID",
                 g_variant_new("(tti)", static_cast<guint64>(pid), static_cast<guint64>(tid), kAudioNiceLevel));
  if (r) return fmt::format("nice {} (rtkit)", kAudioNiceLevel);
  return std::unexpected(fmt::format("prioridade normal (tempo real: {}; nice: {})", rt_why, r.error()));
}

std::expected<std::string, std::string> raise_this_thread_for_audio() {
  return raise_audio_priority(::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)));
}

}  // namespace velmora::pulse
