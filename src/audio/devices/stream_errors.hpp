#pragma once
// What the device layer's streams report besides their audio: underruns and
// overruns counted on the device thread and logged by whoever watches the
// stream, the error callback every stream of the pipeline shares, and the
// messages pacat writes about its stream.
#include "audio/devices/host.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::audio {

// Underruns and overruns of one stream. The stream's error callback runs on
// the device thread, which must not log: it only counts, and whoever watches
// the stream reports the count (`report_xruns`).
using XrunCounter = std::shared_ptr<std::atomic<uint64_t>>;

// Counts a message line ("Stream underrun.") in what a child writes to its
// standard error, however the reads cut it.
class MessageCounter {
 public:
  explicit MessageCounter(std::string needle) : needle_(std::move(needle)) {}
  // The occurrences completed by `bytes`.
  uint64_t feed(std::string_view bytes);
  // Reads everything waiting on the non-blocking `fd` and counts it.
  uint64_t drain(int fd);

 private:
  std::string needle_;
  std::string tail_;  // the end of the previous read that may start a message
};

// What pacat says (with --verbose) on its standard error for every underrun
// of its stream: the only way to learn of them from outside.
inline constexpr const char* kPacatUnderrun = "Stream underrun.";
// What it says (with --verbose) once the server has made its stream: from
// then on the stream is a sink input that plays what the pipe brings.
inline constexpr const char* kPacatReady = "Stream successfully created.";

// Where a stream's xruns go besides the log: the counter of the statistics
// they belong to (a played queue's `underruns`, a lane's `chunks_dropped`).
// The watch loop logs a burst of them once: its first xrun at once, and when
// it is over (no xrun for kBurstQuiet), how many it had and how long it lasted.
struct XrunLog {
  uint64_t reported = 0;  // the counter's value already handled
  uint64_t burst = 0;     // xruns in the burst under way (0: none)
  std::chrono::steady_clock::time_point first{}, last{};
};
inline constexpr std::chrono::seconds kBurstQuiet{2};

// Logs the xruns counted since `reported` as one warning (none: nothing) and
// moves `reported` on. `what` is "buffer underrun" or "buffer overrun".
void report_xruns(const XrunCounter& xruns, uint64_t& reported, std::string_view label, std::string_view what);

// Handles the xruns counted since the last call: adds them to `stats` (may be
// null), logs as described at XrunLog. Returns how many were new.
uint64_t report_xrun_burst(uint64_t counted, XrunLog& log, std::atomic<uint64_t>* stats, std::string_view label,
                           std::string_view what, std::chrono::steady_clock::time_point now);

struct StreamErrorContext {
  std::string label;                        // "cable", "phones", "mictest", "probe", "mic", "call"
  std::shared_ptr<std::atomic<bool>> lost;  // absent for the probe
  XrunCounter xruns;                        // absent: not counted
};

// Counts an underrun or overrun (by its kind); marks the stream lost when the
// device went away or the stream must be rebuilt, and logs those as errors.
void on_stream_error(const StreamErrorContext& ctx, const StreamError& err);

}  // namespace velmora::audio
