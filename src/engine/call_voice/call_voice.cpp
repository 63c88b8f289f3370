/*
 * Routes microphone chunks to their targets and switches the voice the call hears between the
 * speaker's own and the translated one. The fan-out gives each chunk to the lanes and queues it
 * was started with; for a CallVoice it picks the playback queue or the running session's lane, by
 * the original flag. switch_call_voice starts or ends that session. task_mu guards the task, gate,
 * factory and events, sender_mu the lane's sender, and the two are not held together.
 */
#include "engine/call_voice/call_voice.hpp"

#include <cmath>

namespace velmora::call_voice {

namespace {
audio::SessionStatus idle_out_status() {
  audio::SessionStatus s;
  s.direction = "out";
  s.state = audio::SessionStatus::State::Idle;
  s.server = nullptr;
  s.engines = nullptr;
  return s;
}
}  // namespace

CallVoicePtr new_call_voice(SessionFactory factory, audio::EventSender events, audio::CaptureFlagsHandle mic_flags,
                            audio::QueuePtr call_voice_queue) {
  auto cv = std::make_shared<CallVoice>();
  cv->session_factory = std::move(factory);
  cv->events = std::move(events);
  cv->mic_flags = std::move(mic_flags);
  cv->call_voice_queue = std::move(call_voice_queue);
  start_call_voice_task(*cv);
  return cv;
}

void start_call_voice_task(CallVoice& cv) {
  auto [tx, rx] = audio::lane_channel();
  auto gate = std::make_shared<PlayGate>();
  {
    std::lock_guard lock(cv.task_mu);
    // Without a factory, as after shut_down_call_voice, the task is empty and rx ends with this
    // function, so no session reads the new lane.
    cv.session_task = cv.session_factory ? cv.session_factory(std::move(rx), gate) : runtime::Task();
    cv.session_gate = std::move(gate);
  }
  std::optional<audio::LaneSender> old;
  {
    std::lock_guard lock(cv.sender_mu);
    old = std::exchange(cv.session_sender, std::move(tx));
  }
  // `old` goes here, outside the lock: the previous session's input ends.
}

void end_call_voice(CallVoice& cv) {
  runtime::Task task;
  PlayGatePtr gate;
  {
    std::lock_guard lock(cv.task_mu);
    task = std::exchange(cv.session_task, runtime::Task());
    gate = std::exchange(cv.session_gate, nullptr);
  }
  // First the voice: whatever the session still receives or says in its last
  // moments must not reach the call.
  if (gate) gate->close();
  // The abort goes before the input closes, so the session takes its end for
  // the abort it is, not for a lost capture worth a reconnect.
  task.abort();
  // Declared outside the lock's scope, so the sender is destroyed on return, after sender_mu is
  // free; that ends the session's input.
  std::optional<audio::LaneSender> sender;
  {
    std::lock_guard lock(cv.sender_mu);
    sender.swap(cv.session_sender);
  }
}

// The session is ended first; dropping the factory then keeps a later start from making another.
void shut_down_call_voice(CallVoice& cv) {
  end_call_voice(cv);
  SessionFactory factory;
  audio::EventSender events;
  {
    std::lock_guard lock(cv.task_mu);
    factory = std::exchange(cv.session_factory, nullptr);
    events = std::exchange(cv.events, audio::EventSender());
  }
}

std::expected<bool, std::string> switch_call_voice(const CallVoicePtr& cv, bool original) {
  if (!cv) return std::unexpected(std::string("not_auto"));
  // fanout_body reads this flag for each chunk, so the microphone changes route here, before the
  // old session is ended. An unchanged value returns false and sends no event.
  bool before = cv->original.exchange(original);
  if (before == original) return false;
  audio::EventSender events;
  {
    std::lock_guard lock(cv->task_mu);
    events = cv->events;
  }
  if (original) {
    // The translated voice goes silent before the queue is emptied, so none of
    // it is left behind in the call.
    PlayGatePtr gate;
    {
      std::lock_guard lock(cv->task_mu);
      gate = cv->session_gate;
    }
    if (gate) gate->close();
    if (cv->call_voice_queue) audio::clear_playback_queue(*cv->call_voice_queue);
    if (cv->mic_flags) cv->mic_flags->gate_suspended.store(true);
    end_call_voice(*cv);
    audio::send_engine_event(events, audio::ev::Session{idle_out_status()});
  } else {
    // Samples of the speaker's own voice still waiting are dropped, so they are not played ahead
    // of the translation.
    if (cv->call_voice_queue) audio::clear_playback_queue(*cv->call_voice_queue);
    if (cv->mic_flags) cv->mic_flags->gate_suspended.store(false);
    start_call_voice_task(*cv);
  }
  audio::send_engine_event(
      events, audio::ev::Log{std::string("[sala] voz na videochamada: ") + (original ? "original" : "traduzida")});
  return true;
}

// Speech starts with the 15th loud chunk and ends with the 20th quiet one in a row. The loud ones
// need not be consecutive: 10 loud, 5 quiet and 5 loud give speech, since loud is cleared only
// after 20 quiet chunks. An empty chunk counts as quiet.
bool CallSpeechDetector::feed(std::span<const std::int16_t> chunk) {
  double sum = 0.0;
  for (std::int16_t s : chunk) {
    double v = s / 32768.0;
    sum += v * v;
  }
  double rms = chunk.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(chunk.size()));
  // 0.016 of full scale is about 524 in 16-bit units: a chunk of constant 524 is quiet, one of 525
  // loud.
  if (rms >= 0.016) {
    if (loud < UINT32_MAX) ++loud;
    quiet = 0;
    if (loud > 14) speaking = true;
  } else {
    if (quiet < UINT32_MAX) ++quiet;
    if (quiet > 19) {
      speaking = false;
      loud = 0;
    }
  }
  return speaking;
}

runtime::awaitable<std::optional<audio::AudioChunk>> next_chunk(audio::LaneReceiver& rx) {
  for (;;) {
    // Tried before the status, so chunks queued before the close are still delivered. The wait
    // below brings no chunk, just a reason to look again.
    if (auto c = rx.try_recv()) co_return c;
    if (rx.status() == runtime::RecvStatus::Closed) co_return std::nullopt;
    std::vector<runtime::WaitPoint> arms{rx.wait_point()};
    co_await runtime::race(arms);
  }
}

namespace {

runtime::awaitable<void> fanout_body(audio::LaneReceiver input, std::optional<audio::LaneSender> extra, CallVoicePtr cv,
                                     audio::QueuePtr direct, std::optional<audio::LaneSender> main) {
  for (;;) {
    auto chunk = co_await next_chunk(input);
    if (!chunk) break;
    if (extra) extra->try_send(*chunk);
    if (cv) {
      if (cv->original.load()) {
        if (cv->call_voice_queue) audio::append_samples(*cv->call_voice_queue, *chunk);
      } else {
        // A switch can replace or take the sender between two chunks. With none there, the chunk
        // is lost to the call but still reaches the other targets.
        std::lock_guard lock(cv->sender_mu);
        if (cv->session_sender) cv->session_sender->try_send(*chunk);
      }
    }
    if (direct) audio::append_samples(*direct, *chunk);
    // Moves the chunk, so this must stay its last use.
    if (main) main->try_send(std::move(*chunk));
  }
  // Every target is let go as soon as the microphone ends, so the lanes behind
  // it see their input end.
  extra.reset();
  main.reset();
  cv.reset();
  direct.reset();
}

runtime::awaitable<void> detector_body(audio::LaneReceiver input, CallVoicePtr cv) {
  CallSpeechDetector d;
  for (;;) {
    auto chunk = co_await next_chunk(input);
    if (!chunk) break;
    bool speaking = d.feed(*chunk);
    if (cv) cv->call_speech.store(speaking);
  }
  // An input that ends in mid-speech would otherwise leave the flag set.
  if (cv) cv->call_speech.store(false);
}

runtime::awaitable<void> pump_body(audio::LaneReceiver input, audio::QueuePtr queue) {
  for (;;) {
    auto chunk = co_await next_chunk(input);
    if (!chunk) break;
    // Without a queue the input is still read and its chunks dropped.
    if (queue) audio::append_samples(*queue, *chunk);
  }
}

// Move-only arguments travel to the coroutine through a shared holder, since the
// task's body must be copyable.
template <class Body>
runtime::Task spawn_with(std::shared_ptr<Body> body) {
  return runtime::spawn([body] { return (*body)(); });
}

}  // namespace

runtime::Task spawn_mic_fanout(audio::LaneReceiver input, std::optional<audio::LaneSender> extra_lane, CallVoicePtr cv,
                               audio::QueuePtr direct_queue, std::optional<audio::LaneSender> main_lane) {
  auto in = std::make_shared<audio::LaneReceiver>(std::move(input));
  auto body = std::make_shared<std::function<runtime::awaitable<void>()>>(
      [in, extra_lane, cv, direct_queue, main_lane]() mutable {
        // The receiver is moved out of its holder, so this body can run only once. fanout_body
        // takes its arguments by value into its own frame and needs nothing of the lambda
        // afterwards.
        return fanout_body(std::move(*in), std::move(extra_lane), cv, direct_queue, std::move(main_lane));
      });
  return spawn_with(body);
}

runtime::Task spawn_call_speech_detector(audio::LaneReceiver input, CallVoicePtr cv) {
  auto in = std::make_shared<audio::LaneReceiver>(std::move(input));
  auto body = std::make_shared<std::function<runtime::awaitable<void>()>>(
      [in, cv]() { return detector_body(std::move(*in), cv); });
  return spawn_with(body);
}

runtime::Task spawn_playback_pump(audio::LaneReceiver input, audio::QueuePtr queue) {
  auto in = std::make_shared<audio::LaneReceiver>(std::move(input));
  auto body = std::make_shared<std::function<runtime::awaitable<void>()>>(
      [in, queue]() { return pump_body(std::move(*in), queue); });
  return spawn_with(body);
}

}  // namespace velmora::call_voice
