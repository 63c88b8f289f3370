#pragma once
// The engine's audio thread "vt-audio": owns every device a running translation
// uses (microphone, translated-voice output, headphones, call capture), opens
// them at start, answers the engine once, then watches them every 500 ms until
// the engine closes its stop channel.
#include "audio/stream/thread_state.hpp"
#include "audio/contract/audio_start.hpp"
#include "base/runtime/thread.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::audio {

// The thread's body: opens the devices, sends exactly one start report, then
// watches them every 500 ms until `stop` gets a message or ends. `host`
// defaults to the process-wide audio device layer.
void run_audio_thread(AudioThreadConfig config, StopReceiver stop, StartReportSender report,
                      std::shared_ptr<AudioHost> host = nullptr);

// Starts "vt-audio" and waits for its reply. On success the caller keeps the
// stop sender (dropping it stops the thread) and joins the thread.
struct AudioThreadHandle {
  StopSender stop;
  runtime::NamedThread thread;
  // Closes the stop channel and joins the thread.
  void shutdown();
};
std::expected<AudioThreadHandle, std::string> start_audio_thread(AudioThreadConfig config,
                                                                 std::shared_ptr<AudioHost> host = nullptr);

// One pass of the watch loop (exposed for tests; the loop calls it every 500 ms).
void audio_thread_pass(AudioThreadState& st);
// The pass's first step: the xruns the streams counted since the last pass go
// to the log (a burst at a time) and to the statistics (a played queue's
// underruns, a lane's dropped chunks).
void report_stream_xruns(AudioThreadState& st);
// The start-up opens (everything before the report); on a failed start, the
// text and whether it was the microphone that did not open.
AudioStartReport audio_thread_start(AudioThreadState& st);

void describe_wiring(AudioThreadState& st);
std::expected<void, std::string> open_mic_capture(AudioThreadState& st);
bool phones_needed(const AudioThreadState& st);
// The thread's teardown order: microphone, voice output, headphones, call capture.
void close_audio_devices(AudioThreadState& st);

// Names of the device layer's own default input and output ("" for a missing one).
std::pair<std::string, std::string> system_default_names(AudioHost& host);
// Every input of the device layer with its name, in the layer's order.
std::vector<std::pair<std::string, DevicePtr>> list_input_devices(AudioHost& host);

// The best suggestion among measured inputs: finite level of at least 150,
// the highest, the later one on a tie.
std::optional<MicCandidate> best_candidate(const std::vector<MicCandidate>& candidates);

}  // namespace velmora::audio
