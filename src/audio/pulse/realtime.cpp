/*
 * Raises one thread's scheduling by trying four ways in turn and stopping at the first that works:
 * real-time directly, real-time through RealtimeKit, nice level directly, nice level through
 * RealtimeKit. Both real-time ways depend on the process first getting its CPU-time limit; without
 * it only the nice ways are tried. The result text names the way that worked, or carries the
 * real-time and nice failures together.
 */
#include "audio/pulse/realtime.hpp"

#include <dbus/dbus.h>
#include <fmt/format.h>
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
  // RLIM_INFINITY is the largest value, so an unlimited process goes on to be limited, while a
  // soft limit of 100000 stays as it is.
  if (cur.rlim_cur <= want) return true;
  struct rlimit next {
    // Only the soft limit moves. With both unlimited it becomes 200000 under an unlimited hard
    // limit; with a hard limit of 150000, `min` gives 150000, since a soft limit above the hard
    // one is refused.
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

// One call to RealtimeKit on the system bus (a private connection, closed
// again: raising happens a few times per run); the error text when it refused
// or is not there.
template <typename... Args>
std::expected<void, std::string> rtkit(const char* method, Args... args) {
  DBusError err;
  dbus_error_init(&err);
  auto fail = [&](const char* fallback) {
    // The text is copied before dbus_error_free releases the message it comes from.
    std::string why = dbus_error_is_set(&err) ? err.message : fallback;
    dbus_error_free(&err);
    return std::unexpected(std::move(why));
  };
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  if (!bus) return fail("sem barramento do sistema");
  // libdbus by default ends the whole process when a bus connection obtained this way is lost.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  DBusMessage* msg = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.RealtimeKit1", method);
  DBusMessage* reply = nullptr;
  if (msg) {
    dbus_message_set_auto_start(msg, FALSE);
    // `args` alternates type codes and addresses of values; the invalid type ends the list. The
    // reply is waited for at most 1000 ms, which blocks the caller.
    if (dbus_message_append_args(msg, args..., DBUS_TYPE_INVALID))
      reply = dbus_connection_send_with_reply_and_block(bus, msg, 1000, &err);
    dbus_message_unref(msg);
  }
  // A private connection has to be closed before its last reference is dropped.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  if (!reply) return fail("sem resposta");
  dbus_message_unref(reply);
  return {};
}

}  // namespace

std::expected<std::string, std::string> raise_audio_priority(pid_t pid, pid_t tid) {
  const bool limited = limit_rt_time(pid);
  if (limited && set_realtime(tid)) return fmt::format("tempo real {}", kAudioRealtimePriority);
  // errno still belongs to set_realtime here; a call placed in between could overwrite it.
  std::string rt_why = limited ? std::strerror(errno) : "sem limite RLIMIT_RTTIME";
  if (limited) {
    // libdbus reads these through their addresses, so each variable needs exactly the width its
    // type code names.
    const dbus_uint64_t p = static_cast<dbus_uint64_t>(pid), t = static_cast<dbus_uint64_t>(tid);
    const dbus_uint32_t prio = kAudioRealtimePriority;
    auto r = rtkit("MakeThreadRealtimeWithPID", DBUS_TYPE_UINT64, &p, DBUS_TYPE_UINT64, &t, DBUS_TYPE_UINT32, &prio);
    if (r) return fmt::format("tempo real {} (rtkit)", kAudioRealtimePriority);
    rt_why = r.error();
  }
  if (set_nice(tid)) return fmt::format("nice {}", kAudioNiceLevel);
  const dbus_uint64_t p = static_cast<dbus_uint64_t>(pid), t = static_cast<dbus_uint64_t>(tid);
  const dbus_int32_t nice = kAudioNiceLevel;
  auto r = rtkit("MakeThreadHighPriorityWithPID", DBUS_TYPE_UINT64, &p, DBUS_TYPE_UINT64, &t, DBUS_TYPE_INT32, &nice);
  if (r) return fmt::format("nice {} (rtkit)", kAudioNiceLevel);
  return std::unexpected(fmt::format("prioridade normal (tempo real: {}; nice: {})", rt_why, r.error()));
}

std::expected<std::string, std::string> raise_this_thread_for_audio() {
  return raise_audio_priority(::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)));
}

}  // namespace velmora::pulse
