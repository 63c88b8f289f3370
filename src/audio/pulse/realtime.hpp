#pragma once
// Scheduling for the threads that keep the sound server fed. On a loaded
// machine a thread at the normal priority can wait tens of milliseconds for a
// processor, longer than the few tens of milliseconds the server holds in
// reserve, and the listener hears a hole. The sound server's own threads run
// with a raised priority for that reason; the threads that write the
// translated voice to it (ours, and the pacat child) need the same.
//
// A thread is raised the way desktop audio programs do it: to a low real-time
// priority when the process may set one itself, else through RealtimeKit
// (org.freedesktop.RealtimeKit1 on the system bus), else to a raised nice
// level, again directly or through RealtimeKit. A real-time thread carries a
// CPU-time limit without a blocking call (RLIMIT_RTTIME), which RealtimeKit
// requires and which ends a runaway real-time thread instead of the desktop.
#include <sys/types.h>

#include <expected>
#include <string>

namespace velmora::pulse {

inline constexpr int kAudioRealtimePriority = 5;  // SCHED_RR, as the sound server's own I/O threads
inline constexpr int kAudioNiceLevel = -11;       // the sound server's own main thread
inline constexpr long kAudioRtTimeUsec = 200000;  // the most RealtimeKit grants

// Raises thread `tid` of process `pid` (this process or a child of the same
// user). Answers how ("tempo real 5", "nice -11", with " (rtkit)" when
// RealtimeKit did it), or why nothing could be done.
std::expected<std::string, std::string> raise_audio_priority(pid_t pid, pid_t tid);

// The calling thread.
std::expected<std::string, std::string> raise_this_thread_for_audio();

}  // namespace velmora::pulse
