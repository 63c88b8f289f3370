/*
 * Tests how microphone audio reaches a call, either translated through a session or as the
 * original voice, and how speech on the call is detected. A fake session factory keeps the lane
 * receiver and play gate it is handed, so a test can see what a switch does without a real
 * session. The fan-out and detector tasks run until the sender of their input is dropped, so each
 * test resets that sender before waiting for the task.
 */
#include "engine/call_voice/call_voice.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace velmora::call_voice;
using namespace std::chrono_literals;
using velmora::test::eventually;

namespace {
using R = std::expected<bool, std::string>;
// A constant signal has an RMS equal to its level, so one value fills the chunk: 0.02 becomes 655
// and 0.001 becomes 32 after truncation.
std::vector<std::int16_t> chunk_at(double rms) {
  return std::vector<std::int16_t>(320, static_cast<std::int16_t>(rms * 32768.0));
}
}  // namespace

TEST(CallSpeechDetector, LoudRunsAcrossShortGapsThenQuietClears) {
  CallSpeechDetector d;
  auto loud = chunk_at(0.02), quiet = chunk_at(0.001);
  // Fourteen loud chunks are one short. The five quiet ones that follow do not wipe the count, so
  // the next loud chunk is enough.
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(d.feed(loud));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.feed(quiet));
  EXPECT_TRUE(d.feed(loud));  // the 15th loud chunk
  // Speech holds through 19 quiet chunks; the 20th clears it and sets the loud count to zero, so a
  // new run starts from nothing.
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(d.feed(quiet));
  EXPECT_FALSE(d.feed(quiet));  // the 20th quiet one in a row
  EXPECT_EQ(d.loud, 0u);
  EXPECT_FALSE(d.feed({}));  // an empty chunk is quiet
}

TEST(CallVoice, SwitchesBetweenOriginalAndTranslated) {
  auto [etx, erx] = audio::event_channel();
  std::atomic<int> sessions{0};
  std::vector<std::shared_ptr<audio::LaneReceiver>> inputs;
  std::vector<PlayGatePtr> gates;
  std::mutex mu;
  // Called once when the record is made and again on the return to translated. It captures locals
  // by reference, so they are declared before the record and outlive it.
  auto factory = [&](audio::LaneReceiver rx, PlayGatePtr gate) {
    ++sessions;
    std::lock_guard lock(mu);
    inputs.push_back(std::make_shared<audio::LaneReceiver>(std::move(rx)));
    gates.push_back(std::move(gate));
    return runtime::Task();
  };
  auto flags = std::make_shared<audio::CaptureFlags>();
  auto queue = audio::new_playback_queue();
  auto cv = new_call_voice(factory, etx, flags, queue);
  EXPECT_EQ(sessions.load(), 1);

  // These samples stand for voice still waiting to play; the switch must empty the queue so that
  // none of it is heard after the change.
  std::int16_t s[3] = {1, 2, 3};
  audio::append_samples(*queue, s);
  EXPECT_EQ(switch_call_voice(cv, true), R(true));
  EXPECT_EQ(audio::queued_samples(*queue), 0u);
  EXPECT_TRUE(flags->gate_suspended.load());
  EXPECT_EQ(inputs[0]->status(), runtime::RecvStatus::Closed);  // the session's input was closed
  EXPECT_FALSE(gates[0]->play([] {})) << "the session's voice no longer reaches the call";
  // True means the mode changed, false that it was already set.
  EXPECT_EQ(switch_call_voice(cv, true), R(false));

  bool idle_out = false;
  int switch_logs = 0;
  // This drains what the switches have sent so far. Each Session event overwrites idle_out, so the
  // last one decides, while the log count shows that the repeated switch logged nothing.
  while (auto e = erx.try_recv()) {
    if (auto* st = std::get_if<audio::ev::Session>(&*e))
      idle_out = st->status.direction == "out" && st->status.state == audio::SessionStatus::State::Idle;
    if (auto* l = std::get_if<audio::ev::Log>(&*e)) {
      EXPECT_EQ(l->text, "[sala] voz na videochamada: original");
      ++switch_logs;
    }
  }
  EXPECT_TRUE(idle_out);
  EXPECT_EQ(switch_logs, 1);

  EXPECT_EQ(switch_call_voice(cv, false), R(true));
  // Going back starts a second session with its own gate, at index 1, rather than reopening the
  // first.
  EXPECT_EQ(sessions.load(), 2);
  EXPECT_TRUE(gates[1]->is_open());
  EXPECT_FALSE(flags->gate_suspended.load());
  EXPECT_EQ(switch_call_voice(nullptr, true), R(std::unexpected(std::string("not_auto"))));

  // The engine's stop: the session goes silent and the record no longer keeps
  // the run's event channel open, though the record itself lives on.
  shut_down_call_voice(*cv);
  EXPECT_FALSE(gates[1]->is_open());
  // The test holds a sender as well, and the channel reads Closed only once no sender is left and
  // the queue is drained.
  etx.reset();
  while (erx.try_recv()) {}
  EXPECT_EQ(erx.status(), runtime::RecvStatus::Closed);
}

TEST(MicFanout, ServesEveryTargetAndOutlivesAClosedMainLane) {
  auto [mic_tx, mic_rx] = audio::lane_channel();
  auto [extra_tx, extra_rx] = audio::lane_channel();
  auto [main_tx, main_rx] = audio::lane_channel();
  auto direct = audio::new_playback_queue();
  main_rx.close();  // the main lane has ended
  // The fan-out gets an extra lane, no call voice, a direct queue and a main lane that is already
  // closed; failing to deliver to the last must not stop the others.
  auto task = spawn_mic_fanout(std::move(mic_rx), std::move(extra_tx), nullptr, direct, std::move(main_tx));
  for (int i = 0; i < 3; ++i) {
    audio::AudioChunk c(320, static_cast<std::int16_t>(i));
    mic_tx.try_send(c);
  }
  ASSERT_TRUE(eventually([&] { return extra_rx.size() == 3; }));
  // Three chunks of 320 samples make 960.
  EXPECT_TRUE(eventually([&] { return audio::queued_samples(*direct) == 960; }));
  mic_tx.reset();
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 5s));
  // The task's end drops its sender of the extra lane, which reads Closed after the remaining
  // chunks are taken out.
  while (extra_rx.try_recv()) {}
  EXPECT_TRUE(eventually([&] { return extra_rx.status() == runtime::RecvStatus::Closed; }));
}

TEST(MicFanout, FollowsTheCallVoiceMode) {
  auto [etx, erx] = audio::event_channel();
  std::shared_ptr<audio::LaneReceiver> session_input;
  auto factory = [&](audio::LaneReceiver rx, PlayGatePtr) {
    session_input = std::make_shared<audio::LaneReceiver>(std::move(rx));
    return runtime::Task();
  };
  auto queue = audio::new_playback_queue();
  auto cv = new_call_voice(factory, etx, std::make_shared<audio::CaptureFlags>(), queue);
  auto [mic_tx, mic_rx] = audio::lane_channel();
  auto task = spawn_mic_fanout(std::move(mic_rx), std::nullopt, cv, nullptr, std::nullopt);
  audio::AudioChunk c(320, 7);
  mic_tx.try_send(c);
  // The first chunk must arrive before the switch; otherwise the fan-out could handle it in
  // original mode and the queue would hold 640 samples instead of 320.
  ASSERT_TRUE(eventually([&] { return session_input->size() == 1; }));
  switch_call_voice(cv, true);
  audio::AudioChunk d(320, 8);
  mic_tx.try_send(d);
  EXPECT_TRUE(eventually([&] { return audio::queued_samples(*queue) == 320; }));
  mic_tx.reset();
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 5s));
}

TEST(CallSpeechTask, ReportsSpeechAndClearsAtTheEnd) {
  auto [etx, erx] = audio::event_channel();
  auto cv = new_call_voice(nullptr, etx, nullptr, nullptr);
  auto [tx, rx] = audio::lane_channel();
  auto task = spawn_call_speech_detector(std::move(rx), cv);
  // Fifteen is the smallest number of loud chunks that turns detection on.
  for (int i = 0; i < 15; ++i) {
    audio::AudioChunk c = chunk_at(0.05);
    tx.try_send(c);
  }
  EXPECT_TRUE(eventually([&] { return cv->call_speech.load(); }));
  tx.reset();
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 5s));
  // No quiet chunks were sent, so it is the end of the task that clears the flag; without that it
  // would stay set after the audio is gone.
  EXPECT_FALSE(cv->call_speech.load());
}
