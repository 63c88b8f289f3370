// The lanes' chunk queues and the engine's event channel: bounded or not, many
// senders, one receiver, and the end of either side seen by the other.
#include "audio/contract/audio_status.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora::audio;

// Checks what senders and the receiver see as chunks, engine events and closings pass between
// them, then how the audio status turns into JSON. Each channel test keeps both ends in hand, so
// it decides exactly when one closes or its last sender goes. Sends report their outcome by value,
// and a refused chunk stays with the caller.
TEST(LaneChannel, BoundedNonWaitingSends) {
  auto [tx, rx] = lane_channel(2);
  AudioChunk a(320, 1), b(320, 2), c(320, 3);
  EXPECT_EQ(send_audio_chunk(tx, a), SendResult::Sent);
  EXPECT_EQ(send_audio_chunk(tx, b), SendResult::Sent);
  EXPECT_EQ(send_audio_chunk(tx, c), SendResult::Full);
  EXPECT_EQ(c.size(), 320u);  // handed back
  EXPECT_EQ(rx.try_recv()->at(0), 1);
  EXPECT_EQ(rx.status(), velmora::runtime::RecvStatus::Item);
  rx.close();
  // One read has already freed a place, so this refusal comes from the closing and not from the
  // bound.
  EXPECT_EQ(send_audio_chunk(tx, c), SendResult::Closed);
  EXPECT_EQ(c.size(), 320u);
}

TEST(LaneChannel, ReaderSeesTheEndOnlyWhenEverySenderIsGone) {
  auto [tx, rx] = lane_channel();
  {
    auto copy = tx;
    AudioChunk a(320, 5);
    EXPECT_EQ(send_audio_chunk(copy, a), SendResult::Sent);
  }
  EXPECT_NE(rx.status(), velmora::runtime::RecvStatus::Closed);
  // Moving tx makes s the last sender; a copy left here would keep the lane open and the final
  // recv_blocking would never return.
  std::thread t([s = std::move(tx)]() mutable {
    AudioChunk b(320, 6);
    send_audio_chunk(s, b);
  });
  EXPECT_EQ(rx.recv_blocking()->at(0), 5);
  EXPECT_EQ(rx.recv_blocking()->at(0), 6);
  t.join();
  EXPECT_FALSE(rx.recv_blocking().has_value());
  EXPECT_EQ(rx.status(), velmora::runtime::RecvStatus::Closed);
}

TEST(EventChannel, DeliversInOrderAndDropsAfterTheReader) {
  auto [tx, rx] = event_channel();
  send_engine_event(tx, ev::Log{"um"});
  send_engine_event(tx, ev::Alert{std::nullopt});
  send_engine_event(tx, ev::StatusChanged{});
  send_engine_event(tx, ev::MicReopened{"Mic"});
  EXPECT_EQ(rx.size(), 4u);
  // Each try_recv takes one event off the queue, so these checks must stay in sending order.
  EXPECT_EQ(std::get<ev::Log>(*rx.try_recv()).text, "um");
  EXPECT_FALSE(std::get<ev::Alert>(*rx.try_recv()).text.has_value());
  EXPECT_TRUE(std::holds_alternative<ev::StateChanged>(*rx.try_recv()));
  EXPECT_EQ(std::get<ev::MicReopened>(*rx.try_recv()).device, "Mic");
  rx.close();
  send_engine_event(tx, ev::Log{"perdido"});  // no effect, no failure
}

TEST(AudioStatusJson, KeysAndNulls) {
  AudioStatus st;
  st.wiring.set({"wire.mic\x1fMic (48000 Hz, 2 ch, F32)\x1fwire.followsDefault"});
  st.add_call_kind("loopback");
  st.add_call_kind("loopback");
  EXPECT_EQ(st.call_kinds.get().size(), 1u);
  auto j = st.to_json();
  // Comparing a vector also pins the order of the keys, which is not alphabetical. Call kinds have
  // no key here.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"warnings", "wiring", "defaultInput", "defaultOutput", "micInUse",
                                            "phonesInUse", "cableInUse", "micIssue", "alert"}));
  EXPECT_TRUE(j["micIssue"].is_null());
  st.mic_issue.set(MicIssue{"silent", "Mic", ""});
  // 321.5 is exact in binary, so the dumped number has no rounding tail.
  st.alert.set(MicAlert{"Mic", {{"USB", 321.5f}}, "msg", "USB"});
  j = st.to_json();
  EXPECT_EQ(j["micIssue"].dump(), R"({"kind":"silent","device":"Mic","wanted":""})");
  EXPECT_EQ(j["alert"].dump(), R"({"device":"Mic","suggested":"USB","candidates":[["USB",321.5]],"message":"msg"})");
}
