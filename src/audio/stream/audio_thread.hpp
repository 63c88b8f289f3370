#pragma once
// The engine's audio thread "vt-audio": owns every device a running translation
// uses (microphone, translated-voice output, headphones, call capture), opens
// them at start, answers the engine once, then watches them every 500 ms until
// the engine closes its stop channel.
#include "audio/stream/capture.hpp"
#include "audio/devices/outputs.hpp"
#include "audio/stream/playback.hpp"
#include "audio/contract/audio_start.hpp"
#include "audio/pulse/client.hpp"
#include "base/runtime/thread.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::audio {

// The translated voice played into the sound server's null sink through pacat.
struct PipeOutput {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex child_mu;
  pid_t child = -1;
  runtime::NamedThread writer;
  std::string format = "s16le (PipeWire)";
  uint32_t rate = 48000;
  uint16_t channels = 2;
  // Raised by the writer when pacat went away, so the audio thread reopens it.
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  // pacat's standard error, where it reports the underruns of its stream; the
  // watch loop reads it.
  int messages = -1;
  MessageCounter underrun_lines{kPacatUnderrun};
  uint64_t underruns = 0;
  XrunLog xrun_log;

  PipeOutput() = default;
  PipeOutput(const PipeOutput&) = delete;
  PipeOutput& operator=(const PipeOutput&) = delete;
  ~PipeOutput() { close(); }
  void close();
};

// The call audio recorded from the default sink's monitor through parec.
struct PipeCapture {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex child_mu;
  pid_t child = -1;
  // parec's pipe, read on the sound server client's thread.
  int fd = -1;
  pulse::ReadWatch reader;
  std::string format = "monitor da saída padrão (PipeWire)";
  uint32_t rate = 16000;
  uint16_t channels = 1;
  // Raised by the reader when parec ended on its own, so the audio thread reopens it.
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  PipeCapture() = default;
  PipeCapture(const PipeCapture&) = delete;
  PipeCapture& operator=(const PipeCapture&) = delete;
  ~PipeCapture() { close(); }
  void close();
};

using VoiceOutput = std::variant<std::unique_ptr<OutputStream>, std::unique_ptr<PipeOutput>>;
using CallCapture = std::variant<std::unique_ptr<PipeCapture>, std::unique_ptr<CapturePipeline>>;

// Description of an open device, as the wiring lines show it.
struct HandleInfo {
  std::string format;
  uint32_t rate = 0;
  uint16_t channels = 0;
};
HandleInfo handle_info(const VoiceOutput& v);
HandleInfo handle_info(const OutputStream& s);
HandleInfo handle_info(const CapturePipeline& p);
std::string handle_details(const HandleInfo& h);  // "{rate} Hz, {channels} ch, {format}"

struct AudioThreadState {
  AudioThreadConfig config;
  std::shared_ptr<AudioHost> host;
  std::string micName;
  std::string voiceName;
  std::string phonesName;
  std::string lastPhonesError;
  std::string callSource;
  // The call capture is to be reopened on this pass (it follows new
  // headphones, or its last reopen failed); the last reopen's failure, logged once.
  bool callReopenDue = false;
  std::string lastCallError;
  std::string defaultInput, defaultOutput;
  std::string rawDefaultOutput;
  // The system's own default input, before any of ours is passed over.
  std::string rawDefaultInput;
  std::string silenceMicName;
  uint64_t seenSamples = 0, seenSignalSamples = 0;
  uint32_t silentChecks = 0;
  bool signalSeen = false;
  bool silenceReopenDone = false;
  std::optional<CapturePipeline> mic;
  std::optional<VoiceOutput> voice;
  std::optional<OutputStream> phones;
  std::optional<CallCapture> call;
  std::optional<std::string> phonesWarning;
  std::optional<std::chrono::steady_clock::time_point> quietUntil;
  uint64_t lastSampleCount = 0;
  uint32_t stallChecks = 0;
  bool noSignalEpisode = false;
  bool micDirect = false;
  bool micSilent = false;

  // A voice output that goes away right after each reopen (a pacat that dies
  // at once), or that does not open again, is reopened after a growing pause
  // instead of at every pass.
  std::chrono::steady_clock::time_point voiceOpenedAt{};
  std::chrono::milliseconds voiceBackoff{0};
  std::optional<std::chrono::steady_clock::time_point> voiceRetryAt;
  bool voiceBackoffLogged = false;
  // Why the voice output is not open (its last reopen failed), logged once and
  // shown among the warnings until it opens again; empty while it is open.
  std::string voiceError;
  // The watch loop's clock; replaced by tests.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

  // Pause before the headphones' second try; shortened by tests.
  std::chrono::milliseconds phonesRetryPause{400};
  // Duration of each measurement of another input when the microphone is silent.
  std::chrono::milliseconds probeDuration{1000};
};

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

void send_audio_log(AudioThreadState& st, const std::string& text);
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

// Pauses or resumes a running engine's audio around a test. The engine slot's
// lock is the caller's; this works on the records the running engine holds.
struct EngineAudioRefs {
  CaptureFlagsHandle outFlags;
  CaptureFlagsHandle inFlags;
  GainsPtr voiceGains;
  QueuePtr voiceQueue;
};
void pause_engine_audio_refs(const EngineAudioRefs& refs, bool pause, bool pause_mic);

}  // namespace velmora::audio
