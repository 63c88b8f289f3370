/*
 * Checks how room audio frames, each tagged with a track number, are spread over a fixed set of
 * playback queues, and what is reported when the listener's language changes. Frames go in through
 * play_room_frame and sentence announcements through note_track_message, both acting on one
 * TrackTable; prune_for_hears then cuts the unwanted tracks and returns the seconds already
 * played. No audio device drains the queues, so the tests remove samples by hand and can expect
 * exact counts. The last test covers the session's pure text helpers for server names and errors.
 */
#include "engine/session/session.hpp"
#include "engine/session/tracks.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::session;

namespace {
// Builds a tagged frame: the bytes 'V' 'T', the track number low byte first, then each 16-bit
// sample low byte first. Track 7 with 3 samples gives 4 + 6 = 10 bytes.
std::vector<std::uint8_t> frame(std::uint16_t track, std::size_t samples, std::int16_t v = 100) {
  std::vector<std::uint8_t> f{'V', 'T', static_cast<std::uint8_t>(track & 0xff), static_cast<std::uint8_t>(track >> 8)};
  for (std::size_t i = 0; i < samples; ++i) {
    f.push_back(static_cast<std::uint8_t>(v & 0xff));
    f.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
  }
  return f;
}
std::uint64_t waiting(TrackTable& t, int i) { return audio::queued_samples(*t.players[i]); }
}  // namespace

TEST(Tracks, SixTracksFillThePlayersAndASeventhTakesTheLeastRecent) {
  auto t = new_track_table();
  std::vector<std::int16_t> scratch;
  for (std::uint16_t k = 1; k <= 6; ++k) play_room_frame(*t, frame(k, 10), scratch);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(waiting(*t, i), 10u) << i;
  play_room_frame(*t, frame(1, 5), scratch);  // track 1 is now the most recent
  play_room_frame(*t, frame(7, 3), scratch);  // slot of track 2 (player 1) is the least recent
  // 3 and not 13: the takeover drops the 10 samples track 2 still had queued, so the new track
  // doesn't wait behind the old one.
  EXPECT_EQ(waiting(*t, 1), 3u);
  EXPECT_EQ(waiting(*t, 0), 15u);
  // The slots are read under their own mutex, separate from the mutex each playback queue has.
  std::lock_guard lock(t->slots_mu);
  EXPECT_EQ(t->slots[1].track, 7);
}

TEST(Tracks, NewTrackTakesTheFirstFreeOrIdlePlayer) {
  auto t = new_track_table();
  std::vector<std::int16_t> scratch;
  play_room_frame(*t, frame(1, 4), scratch);
  play_room_frame(*t, frame(2, 4), scratch);
  audio::clear_playback_queue(*t->players[0]);  // player 0 bound but idle; player 2 unbound
  play_room_frame(*t, frame(3, 4), scratch);
  // An idle player counts as available even while a track is bound to it, so player 0 is chosen
  // ahead of the unbound player 2.
  EXPECT_EQ(waiting(*t, 0), 4u);
  EXPECT_EQ(waiting(*t, 2), 0u);
  // Untagged and short frames are plain PCM on player 0; an odd byte is ignored.
  std::vector<std::uint8_t> three{1, 0, 9};
  play_room_frame(*t, three, scratch);
  // The 4 samples of track 3 plus one from the first two bytes; the third byte is half a sample.
  EXPECT_EQ(waiting(*t, 0), 5u);
}

TEST(Tracks, HearsChangeCutsOtherLanguagesAndReportsWhatPlayed) {
  auto t = new_track_table();
  std::vector<std::int16_t> scratch;
  note_track_message(*t, {{"type", "audio_start"}, {"track", 1}, {"seq", 5}, {"lang", "pt"}});
  note_track_message(*t, {{"type", "audio_start"}, {"track", 2}, {"seq", 6}, {"lang", "en"}});
  note_track_message(*t, {{"type", "audio_start"}, {"track", 3}, {"seq", 8}, {"lang", "pt"}});
  play_room_frame(*t, frame(1, 48000), scratch);
  play_room_frame(*t, frame(2, 100), scratch);
  play_room_frame(*t, frame(3, 10), scratch);
  // The player of track 1 played 32000 of its 48000 samples; track 3 has played all.
  std::vector<std::int16_t> sink(32000);
  audio::PlaybackQueue& p0 = *t->players[0];
  {
    std::lock_guard lock(p0.mu);
    p0.samples.pop_front(sink.data(), 32000);
  }
  audio::clear_playback_queue(*t->players[2]);
  auto played = prune_for_hears(*t, "en");
  // Only track 1 is reported: track 2 already speaks "en", and track 3 had nothing left to cut.
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].seq, 5);
  // 48000 samples received less 16000 still waiting is 32000 played, which at 16000 per second is
  // 2.0 s.
  EXPECT_FLOAT_EQ(played[0].played_s, 2.0f);
  EXPECT_EQ(played_json(played).dump(), R"([{"played_s":2.0,"seq":5}])");
  EXPECT_EQ(waiting(*t, 0), 0u);
  EXPECT_EQ(waiting(*t, 1), 100u);
  // Frames of a cut track are dropped until its next audio_start.
  play_room_frame(*t, frame(1, 10), scratch);
  EXPECT_EQ(waiting(*t, 0), 0u);
  note_track_message(*t, {{"type", "audio_start"}, {"track", 1}, {"seq", 9}});
  play_room_frame(*t, frame(1, 10), scratch);
  EXPECT_EQ(waiting(*t, 0), 10u);
}

TEST(Tracks, PlayedSecondsNeverWrapBelowZero) {
  auto t = new_track_table();
  std::vector<std::int16_t> scratch;
  play_room_frame(*t, frame(4, 100), scratch);  // audio before the sentence's start
  note_track_message(*t, {{"type", "audio_start"}, {"track", 4}, {"seq", 1}, {"lang", "de"}});
  play_room_frame(*t, frame(4, 10), scratch);  // counted: 10, waiting: 110
  // Played is counted minus waiting, here 10 - 110; unsigned arithmetic would wrap to a huge
  // number, so the result must stop at zero.
  auto played = prune_for_hears(*t, "en");
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].played_s, 0.0f);
  EXPECT_EQ(played_json({{3, 1.234567f}}).dump(), R"([{"played_s":1.23,"seq":3}])");
}

TEST(SessionHelpers, ShownServerAndErrors) {
  EXPECT_EQ(shown_server("wss://h1:8443/x?y"), "h1");
  EXPECT_EQ(shown_server("ws://[::1]:80"), "[::1]");
  // Only a numeric port is removed; anything else after the colon stays visible.
  EXPECT_EQ(shown_server("wss://h2:abc/"), "h2:abc");
  EXPECT_EQ(shown_server("host.example/path"), "host.example");
  EXPECT_EQ(shown_server("ws://" + std::string(200, 'a')).size(), 120u);
  net::WsConnectError tls{"handshake: certificate verify failed", "", false, false};
  EXPECT_EQ(classify_connect_error(tls), "tls");
  EXPECT_EQ(classify_connect_error({"x", "SSL routines::UnknownIssuer", false, false}), "tls");
  EXPECT_EQ(classify_connect_error({"Connection refused", "", false, false}), "other");
  EXPECT_EQ(classify_connect_error({"declined", "", true, false}), "html");
  EXPECT_FALSE(parse_server_error({{"type", "error"}, {"code", "  "}}).has_value());
  EXPECT_FALSE(parse_server_error({{"type", "error"}, {"code", "x"}, {"stage", "tts"}}).has_value());
  // A null seq and a message that isn't a string are tolerated, whereas a blank code or a "stage"
  // field above rejects the whole error.
  auto e = parse_server_error({{"type", "error"}, {"code", "x"}, {"seq", nullptr}, {"message", 3}});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, "x");
  EXPECT_EQ(e->message, "");
}
