#pragma once
// How the audio thread opens the translated-voice output (pacat into the
// virtual sink, or a cable device), the headphones (with a second try and a
// fallback to another real output) and the call capture (parec on the default
// sink's monitor, or a named input device).
#include "audio/stream/thread_state.hpp"

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

std::expected<void, std::string> open_voice_output(AudioThreadState& st);
std::expected<void, std::string> open_phones_output(AudioThreadState& st);
std::expected<void, std::string> open_call_capture(AudioThreadState& st);
std::expected<OutputStream, std::string> open_phones_stream(AudioThreadState& st, const DevicePtr& device,
                                                            const std::string& name);
std::expected<DevicePtr, std::string> choose_voice_output(AudioHost& host);

// The voice output goes through the virtual sink for "CABLE Input" (any case,
// blanks around) or any name holding "velmora".
bool cable_uses_virtual_sink(const std::string& cable_device);

// What the call-capture setting asks for.
struct CallTarget {
  enum class Kind { Monitor, Speaker, Process, Loopback, Device } kind = Kind::Monitor;
  std::string text;  // loopback: the name after the prefix; device: the name
};
CallTarget parse_call_target(const std::string& call_capture);

// Joins bytes read from parec into 16-bit samples, carrying an unpaired byte
// to the next read.
class PcmJoiner {
 public:
  void feed(std::span<const uint8_t> bytes, std::vector<int16_t>& out);
  bool carrying() const { return carry_.has_value(); }

 private:
  std::optional<uint8_t> carry_;
};

// Reads parec's pipe `fd` (non-blocking) on `client`'s thread, in the turns
// it takes for the streams, and hands the samples to `sink` in 20 ms chunks;
// raises `lost` when parec ends. The descriptor stays the caller's, to close
// once the watch is gone.
pulse::ReadWatch watch_call_pipe(pulse::Client& client, int fd, CaptureSink sink,
                                 std::shared_ptr<std::atomic<bool>> lost);

// A child started from an argument vector with one end of a pipe.
struct PipedChild {
  pid_t pid = -1;
  int fd = -1;      // the parent's end of the pipe
  int err_fd = -1;  // with `read_stderr`: the child's standard error (non-blocking)
};
// `stdin_pipe`: the child reads the pipe (pacat); otherwise it writes it (parec).
// `read_stderr`: the child's standard error comes back through a pipe whose
// both ends do not block (a child whose messages nobody reads loses them
// rather than stall), and the child's messages are untranslated (LC_ALL=C);
// otherwise it goes to /dev/null.
std::expected<PipedChild, std::string> spawn_piped(const std::vector<std::string>& args, bool stdin_pipe,
                                                   bool read_stderr = false);

void kill_and_reap(pid_t pid);

// How long opening the voice output waits for pacat's stream.
inline constexpr std::chrono::seconds kPacatStartLimit{10};

// Waits, at most `limit`, until pacat (with --verbose, its standard error the
// non-blocking `fd`) says that the server made its stream (kPacatReady).
// What it says after that goes to `after`, pacat's underrun counter; answers
// how many underruns that already held. A pacat that ends first answers its
// last message ("pacat: o fluxo de áudio não abriu: Stream error: Timeout").
std::expected<uint64_t, std::string> wait_for_pacat_stream(int fd, MessageCounter& after,
                                                           std::chrono::milliseconds limit);

// With --verbose, for its underrun messages (kPacatUnderrun); it then also
// prints its timing twenty times a second, which the watch loop reads away.
std::vector<std::string> pacat_args(const std::string& label);
// `source`: the monitor to record, by its server name (default_monitor_source).
std::vector<std::string> parec_args(const std::string& label, const std::string& source);

}  // namespace velmora::audio
