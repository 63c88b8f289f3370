#pragma once
// What the audio thread holds while a translation runs: the devices it opened
// (the pipes to pacat and parec among them) and the watch loop's own state.
// The thread (audio_thread.hpp) and the device routing it calls on
// (routing.hpp) both work on these records.
#include "audio/stream/capture.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/stream/playback.hpp"
#include "audio/contract/audio_start.hpp"
#include "audio/pulse/client.hpp"
#include "base/runtime/thread.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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
  std::string mic_name;
  std::string voice_name;
  std::string phones_name;
  std::string last_phones_error;
  std::string call_source;
  // The call capture is to be reopened on this pass (it follows new
  // headphones, or its last reopen failed); the last reopen's failure, logged once.
  bool call_reopen_due = false;
  std::string last_call_error;
  std::string default_input, default_output;
  std::string raw_default_output;
  // The system's own default input, before any of ours is passed over.
  std::string raw_default_input;
  std::string silence_mic_name;
  uint64_t seen_samples = 0, seen_signal_samples = 0;
  uint32_t silent_checks = 0;
  bool signal_seen = false;
  bool silence_reopen_done = false;
  std::optional<CapturePipeline> mic;
  std::optional<VoiceOutput> voice;
  std::optional<OutputStream> phones;
  std::optional<CallCapture> call;
  std::optional<std::string> phones_warning;
  std::optional<std::chrono::steady_clock::time_point> quiet_until;
  uint64_t last_sample_count = 0;
  uint32_t stall_checks = 0;
  bool no_signal_episode = false;
  bool mic_direct = false;
  bool mic_silent = false;
  // This run's hand-over of the call reader's chunks to the microphone's
  // processing thread (ChunkHold).
  std::shared_ptr<ChunkHold> call_hold = std::make_shared<ChunkHold>();

  // A voice output that goes away right after each reopen (a pacat that dies
  // at once), or that does not open again, is reopened after a growing pause
  // instead of at every pass.
  std::chrono::steady_clock::time_point voice_opened_at{};
  std::chrono::milliseconds voice_backoff{0};
  std::optional<std::chrono::steady_clock::time_point> voice_retry_at;
  bool voice_backoff_logged = false;
  // Why the voice output is not open (its last reopen failed), logged once and
  // shown among the warnings until it opens again; empty while it is open.
  std::string voice_error;
  // The server lacks the virtual speaker or its loopback to the user's output
  // (what a call plays into "Velmora Speaker" is heard nowhere until the keeper
  // makes them again): a warning of the status.
  bool speaker_missing = false;
  // The check that the virtual microphone still gives what the voice sink
  // plays (see check_virtual_mic): its two recordings while it runs, when the
  // next one is due, and how many checks in a row found it silent.
  struct MicCheck;
  std::shared_ptr<MicCheck> mic_check;
  std::chrono::steady_clock::time_point next_mic_check{};
  uint32_t mic_check_failures = 0;
  // The devices are being opened for the start's report (not reopened later).
  bool starting = false;
  // The watch loop's clock; replaced by tests.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

  // Pause before the headphones' second try; shortened by tests.
  std::chrono::milliseconds phones_retry_pause{400};
  // Duration of each measurement of another input when the microphone is silent.
  std::chrono::milliseconds probe_duration{1000};
};

// A line for the engine's log, through the thread's event channel.
void send_audio_log(AudioThreadState& st, const std::string& text);

// During the start: the step now under way (the engine's wait and the status
// show it); nothing once the start has reported.
void start_step(AudioThreadState& st, std::string what);

}  // namespace velmora::audio
