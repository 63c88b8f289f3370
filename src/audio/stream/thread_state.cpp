/*
 * Describes an open device by its rate, channels and format, and passes the audio thread's log
 * lines and start steps to the engine's event channel.
 */
#include "audio/stream/thread_state.hpp"

#include <fmt/format.h>

namespace velmora::audio {

HandleInfo handle_info(const OutputStream& s) { return {s.format, s.sample_rate, s.channels}; }
HandleInfo handle_info(const CapturePipeline& p) { return {p.format, p.rate, p.channels}; }
HandleInfo handle_info(const VoiceOutput& v) {
  if (auto* o = std::get_if<std::unique_ptr<OutputStream>>(&v)) return handle_info(**o);
  // The variant's second alternative is the only one left here. Both branches dereference the held
  // pointer, so it must not be null.
  const auto& p = *std::get<std::unique_ptr<PipeOutput>>(v);
  return {p.format, p.rate, p.channels};
}
std::string handle_details(const HandleInfo& h) {
  return fmt::format("{} Hz, {} ch, {}", h.rate, h.channels, h.format);
}

void send_audio_log(AudioThreadState& st, const std::string& text) {
  send_engine_event(st.config.events, ev::Log{text});
}

void start_step(AudioThreadState& st, std::string what) {
  if (!st.starting || !st.config.progress) return;
  st.config.progress->begin(std::move(what));
  send_engine_event(st.config.events, ev::StatusChanged{});
}

}  // namespace velmora::audio
