/*
 * Checks playback from the queue that producers append to, through the player that mixes several
 * queues, to the stereo frames for a device. Queues hold mono 16 kHz samples and are read in
 * blocks of 320, or 20 ms. When a queue runs dry, the hole rule decides whether new audio is held
 * back for a while or played at once. The player applies gains, converts to the device rate and
 * can copy its mix to an echo tap. The last tests cover the ring's order, its size limit and its
 * use by two threads.
 */
#include "audio/stream/playback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

using namespace velmora::audio;

namespace {

std::array<int16_t, 320> pull(PlaybackQueue& q) {
  std::array<int16_t, 320> b{};
  pull_block(q, b.data());
  return b;
}

// Starting from 1, the values run from 1 to 1000 and repeat. None is 0, so silent() can tell this
// audio from filled-in silence.
std::vector<int16_t> ramp(size_t n, int16_t start = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + static_cast<int16_t>(i % 1000));
  return v;
}

bool silent(const std::array<int16_t, 320>& b) {
  for (auto s : b)
    if (s) return false;
  return true;
}

}  // namespace

// Silence before any audio is no fault: 0.6 s of empty reads count neither an underrun nor a
// rebuffer.
TEST(HoleRule, QueueThatNeverGetsDataStaysIdle) {
  auto q = new_playback_queue();
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(silent(pull(*q)));
  EXPECT_EQ(q->underruns, 0u);
  EXPECT_EQ(q->rebuffers, 0u);
  EXPECT_FALSE(q->drained);
}

// The 100 samples present are played and the other 220 are zeros. Running out within a block
// counts once and marks the queue as drained.
TEST(HoleRule, PartialBlockCountsAnUnderrun) {
  auto q = new_playback_queue();
  append_samples(*q, ramp(100));
  auto b = pull(*q);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[99], 100);
  EXPECT_EQ(b[100], 0);
  EXPECT_EQ(b[319], 0);
  EXPECT_EQ(q->underruns, 1u);
  EXPECT_TRUE(q->drained);
}

TEST(HoleRule, RefillWithinTheDryTimeIsHeldOnce) {
  auto q = new_playback_queue();
  append_samples(*q, ramp(320));
  pull(*q);  // drains it
  // Five empty blocks, 0.1 s, are short enough for the queue still to count as drained, so the
  // refill is held.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(silent(pull(*q)));
  append_samples(*q, ramp(640));
  int held = 0;
  while (silent(pull(*q))) ++held;
  // 640 samples are too few to end the hold early, so it lasts its full 15 blocks of 20 ms. The
  // pull that ends the loop has played one block, which leaves 320 samples.
  EXPECT_EQ(held, 15);  // 0.3 s of holding, then it plays
  EXPECT_EQ(q->rebuffers, 1u);
  EXPECT_EQ(queued_samples(*q), 320u);
}

TEST(HoleRule, RefillReachingThePrebufferPlaysEarly) {
  auto q = new_playback_queue();
  append_samples(*q, ramp(320));
  pull(*q);
  append_samples(*q, ramp(640));
  EXPECT_TRUE(silent(pull(*q)));
  // A held pull takes nothing from the queue, so the 640 samples are still there. With 1280 more,
  // 120 ms are buffered, and the hold ends without waiting out its time.
  append_samples(*q, ramp(1280));  // 1920 buffered now
  EXPECT_FALSE(silent(pull(*q)));
  EXPECT_EQ(q->rebuffers, 1u);
}

TEST(HoleRule, LongDryGoesBackToIdleAndPlaysAtOnce) {
  auto q = new_playback_queue();
  append_samples(*q, ramp(320));
  pull(*q);
  // 0.4 s without data is taken as the end of the speech, not as a hole in it. The queue is idle
  // again, and the next audio starts without delay.
  for (int i = 0; i < 20; ++i) pull(*q);
  EXPECT_FALSE(q->drained);
  append_samples(*q, ramp(320));
  EXPECT_FALSE(silent(pull(*q)));
  EXPECT_EQ(q->rebuffers, 0u);
}

TEST(Queue, AppendCountsRecordsAndHonoursBlocked) {
  auto q = new_playback_queue();
  auto rec = std::make_shared<SharedRecorder>();
  rec->samples.assign(kRecorderLimit - 10, 0);
  attach_recorder(*q, rec);
  append_samples(*q, ramp(50));
  EXPECT_EQ(q->appended, 50u);
  EXPECT_EQ(rec->samples.size(), kRecorderLimit);  // only 10 of 50 fitted
  q->blocked = true;
  // A blocked queue throws the samples away, and the appended count does not move either.
  append_samples(*q, ramp(50));
  EXPECT_EQ(queued_samples(*q), 50u);
  EXPECT_EQ(q->appended, 50u);
  q->blocked = false;
  // Five bytes make two samples; the odd last byte is ignored.
  const uint8_t bytes[] = {0x01, 0x02, 0xff, 0xff, 0x07};
  push_face_audio(*q, bytes);
  EXPECT_EQ(queued_samples(*q), 52u);
  clear_playback_queue(*q);
  EXPECT_EQ(queued_samples(*q), 0u);
  // Clearing removes the samples but not their count: 50 + 2.
  EXPECT_EQ(q->appended, 52u);
}

TEST(Queue, FaceAudioIsLittleEndian) {
  auto q = new_playback_queue();
  const uint8_t bytes[] = {0x01, 0x02, 0xff, 0xff};
  push_face_audio(*q, bytes);
  auto b = pull(*q);
  EXPECT_EQ(b[0], 0x0201);
  // 0xff 0xff must be read as a signed value.
  EXPECT_EQ(b[1], -1);
}

// Gains are kept between 0 and 4.
TEST(Gains, AreClampedWhenMade) {
  auto g = new_output_gains(true, 7.5f, -1.0f);
  EXPECT_EQ(g->left.load(), 4.0f);
  EXPECT_EQ(g->right.load(), 0.0f);
}

TEST(Player, DisabledSourceIsEmptiedAndSilent) {
  auto q = new_playback_queue();
  append_samples(*q, ramp(1000));
  Player p({{q, new_output_gains(false, 1, 1)}}, nullptr, 16000);
  auto f = p.next_frames(320);
  for (auto fr : f) EXPECT_EQ(fr, (StereoFrame{0, 0}));
  // All 1000 samples are gone although only 320 frames were asked for, so a source enabled later
  // does not begin with old audio.
  EXPECT_EQ(queued_samples(*q), 0u);
}

TEST(Player, MixesWithGainsAndClamps) {
  auto a = new_playback_queue(), b = new_playback_queue();
  append_samples(*a, std::vector<int16_t>(320, 30000));
  append_samples(*b, std::vector<int16_t>(320, 30000));
  auto c = new_playback_queue(), d = new_playback_queue();
  append_samples(*c, std::vector<int16_t>(320, -30000));
  append_samples(*d, std::vector<int16_t>(320, -30000));
  Player p({{a, new_output_gains(true, 1, 1)}, {b, new_output_gains(true, 1, 0)}}, nullptr, 16000);
  auto f = p.next_frames(320);
  // On the left 30000 + 30000 = 60000 is cut to the largest value instead of wrapping to a
  // negative one. The right gain of the second queue is 0, so that side stays at 30000.
  EXPECT_EQ(f[0], (StereoFrame{32767, 30000}));
  Player n({{c, new_output_gains(true, 1, 1)}, {d, new_output_gains(true, 1, 0.5f)}}, nullptr, 16000);
  // On the right -30000 - 15000 = -45000 is cut to -32768. The limit applies to the sum of the
  // sources.
  EXPECT_EQ(n.next_frames(1)[0], (StereoFrame{-32768, -32768}));
}

TEST(Player, GainProductsTruncateTowardZero) {
  auto a = new_playback_queue();
  append_samples(*a, std::vector<int16_t>{-3, 3});
  Player p({{a, new_output_gains(true, 0.5f, 1.5f)}}, nullptr, 16000);
  auto f = p.next_frames(2);
  // -1.5 becomes -1 and -4.5 becomes -4; rounding down would give -2 and -5.
  EXPECT_EQ(f[0], (StereoFrame{-1, -4}));
  EXPECT_EQ(f[1], (StereoFrame{1, 4}));
}

TEST(Player, ResamplesToTheDeviceRateAndKeepsLeftovers) {
  auto q = new_playback_queue();
  append_samples(*q, std::vector<int16_t>(640, 1000));
  Player p({{q, new_output_gains(true, 1, 1)}}, nullptr, 48000);
  // The 320 samples have 319 steps between them, and 319 * 3 + 1 = 958 frames. 480 are handed out
  // and 478 are kept for the next call.
  auto f = p.next_frames(480);  // 10 ms at 48 kHz; one 20 ms block made 958 frames
  ASSERT_EQ(f.size(), 480u);
  EXPECT_EQ(f[100], (StereoFrame{1000, 1000}));
  EXPECT_EQ(queued_samples(*q), 320u);
  p.next_frames(470);
  EXPECT_EQ(queued_samples(*q), 320u);  // served from leftovers
  // 478 - 470 leaves 8 frames, fewer than the 10 wanted, so the second block is read.
  p.next_frames(10);
  EXPECT_EQ(queued_samples(*q), 0u);
  EXPECT_TRUE(p.next_frames(0).empty());
}

// The tap has to keep time even while nothing plays, so silence is written to it as well. It holds
// only the newest second, 16000 samples, while its total counts both seconds.
TEST(Player, FeedsTheEchoTapEvenWithoutSources) {
  auto tap = std::make_shared<EchoTap>();
  Player p({}, tap, 16000);
  auto f = p.next_frames(32000);  // 2 s
  for (size_t i = 0; i < f.size(); i += 997) EXPECT_EQ(f[i], (StereoFrame{0, 0}));
  EXPECT_EQ(tap->size(), 16000u);
  EXPECT_EQ(tap->total(), 32000u);
}

TEST(Player, EchoTapHoldsTheMonoMixNewestLast) {
  auto tap = std::make_shared<EchoTap>();
  auto q = new_playback_queue();
  append_samples(*q, std::vector<int16_t>{3, 5});
  Player p({{q, new_output_gains(true, 1, 0)}}, tap, 16000);
  p.next_frames(320);
  std::vector<int16_t> got;
  tap->take_all(got);
  ASSERT_EQ(got.size(), 320u);
  EXPECT_EQ(got[0], 1);  // (3 + 0) / 2
  EXPECT_EQ(got[1], 2);
  // Taking the samples empties the tap but does not turn back its total.
  EXPECT_EQ(tap->size(), 0u);
  EXPECT_EQ(tap->total(), 320u);
}

// A plain vector gets the same pushes and pops as the ring and serves as the model to compare
// with.
TEST(SampleRing, KeepsOrderAcrossWrapAndGrowth) {
  SampleRing r;
  std::vector<int16_t> expect;
  int16_t next = 0;
  std::vector<int16_t> out(700);
  // Uneven pushes and pops move the head around the buffer while it grows.
  for (int round = 0; round < 200; ++round) {
    std::vector<int16_t> in(static_cast<size_t>(37 + (round * 53) % 600));
    // The counter passes 32767 during the test and wraps; this does no harm, as the ring and the
    // model receive the same values.
    for (auto& s : in) s = next++;
    r.push_back(in);
    expect.insert(expect.end(), in.begin(), in.end());
    // A pop may ask for more than is stored. It then returns a smaller k, and only that many
    // samples are compared and removed.
    const size_t k = r.pop_front(out.data(), static_cast<size_t>((round * 97) % 650));
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k), expect.begin()));
    expect.erase(expect.begin(), expect.begin() + static_cast<std::ptrdiff_t>(k));
    ASSERT_EQ(r.size(), expect.size());
  }
  // The check below steps back 100 from the end of the model, so the model must hold at least that
  // many.
  ASSERT_GE(expect.size(), 100u);
  r.keep_newest(100);
  std::vector<int16_t> rest;
  r.take_all(rest);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expect.end() - 100));
  EXPECT_TRUE(r.empty());
}

// A peer that sends audio far faster than it plays cannot grow a queue without
// bound: past 60 s the oldest samples go, counted, the newest play, and the
// storage goes back once the queue has drained.
TEST(PlaybackQueueBound, DropsTheOldestCountsThemAndGivesTheMemoryBack) {
  // Each second of audio is filled with its own number, so a sample tells when it was appended. Of
  // 150 seconds the last 60 fit, and the oldest one left is number 90.
  auto q = new_playback_queue();
  std::vector<int16_t> second(16000);
  for (int s = 0; s < 150; ++s) {
    std::fill(second.begin(), second.end(), static_cast<int16_t>(s));
    append_samples(*q, second);
  }
  EXPECT_EQ(queued_samples(*q), kQueueLimit);
  EXPECT_EQ(q->dropped.load(), 150u * 16000u - kQueueLimit);
  // Dropped samples count as appended too.
  EXPECT_EQ(q->appended.load(), 150u * 16000u);
  EXPECT_LE(q->samples.capacity(), kQueueLimit);
  int16_t block[kBlockSamples];
  pull_block(*q, block);
  EXPECT_EQ(block[0], 90) << "the newest 60 s are kept";

  // One append beyond the whole bound keeps its newest part.
  std::vector<int16_t> huge(kQueueLimit + 16000);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<int16_t>(i / 16000);
  const uint64_t before = q->dropped.load();
  append_samples(*q, huge);
  EXPECT_EQ(queued_samples(*q), kQueueLimit);
  // One block had been read, so the queue held kQueueLimit - kBlockSamples. All of that goes, and
  // the first 16000 samples of the new audio with it, so that the next block starts with 1.
  EXPECT_EQ(q->dropped.load() - before, kQueueLimit - kBlockSamples + 16000);
  pull_block(*q, block);
  EXPECT_EQ(block[0], 1);

  // Drained, the next append gives the grown storage back.
  while (queued_samples(*q) > 0) pull_block(*q, block);
  const std::vector<int16_t> frame(kBlockSamples, 7);
  append_samples(*q, frame);
  EXPECT_LE(q->samples.capacity(), kQueueKeepCapacity);
  EXPECT_EQ(queued_samples(*q), kBlockSamples);
}

// The device callback never waits on a producer: with the producers' lock held
// (as while an append grows the ring), the player still plays what is queued.
TEST(Player, PlaysWhileAProducerHoldsTheQueue) {
  auto q = new_playback_queue();
  append_samples(*q, std::vector<int16_t>(640, 1000));
  Player p({{q, new_output_gains(true, 1, 1)}}, nullptr, 16000);
  std::vector<StereoFrame> got;
  {
    std::lock_guard producing(q->mu);
    std::thread device([&] { got = p.next_frames(320); });
    // If the player waited for the producers' lock, this join would never return, since the lock
    // is released only after it.
    device.join();
  }
  ASSERT_EQ(got.size(), 320u);
  EXPECT_EQ(got[0], (StereoFrame{1000, 1000}));
  EXPECT_EQ(queued_samples(*q), 320u);
}

// A reader takes every sample once and in order while a producer appends
// uneven pieces that make the storage grow, and give it back when drained.
TEST(SharedSampleRing, ReaderTakesEverySampleInOrderWhileTheRingGrows) {
  auto q = new_playback_queue();
  // 600000 samples are fewer than the 960000 a queue holds, so nothing is dropped even if the
  // reader falls far behind.
  constexpr size_t kTotal = 600000;
  // The values stay between 1 and 32000, and neighbours differ, so a lost, repeated or swapped
  // sample shows up as a mismatch.
  auto value = [](size_t i) { return static_cast<int16_t>(1 + i % 32000); };
  std::thread producer([&] {
    std::vector<int16_t> piece;
    for (size_t sent = 0, round = 0; sent < kTotal; ++round) {
      piece.resize(std::min<size_t>(kTotal - sent, 37 + (round * 977) % 9000));
      for (auto& s : piece) s = value(sent++);
      append_samples(*q, piece);
    }
  });
  std::vector<int16_t> out(700);
  size_t got = 0, mismatches = 0;
  for (size_t round = 0; got < kTotal; ++round) {
    // Reading the ring directly leaves out the hole rule, which would add silence. When the ring
    // is empty k is 0, and the loop just tries again.
    const size_t k = q->samples.pop_front(out.data(), 1 + (round * 131) % out.size());
    // Mismatches are counted rather than asserted here: leaving the test early would destroy a
    // thread not yet joined, which ends the program.
    for (size_t i = 0; i < k; ++i) mismatches += out[i] != value(got + i);
    got += k;
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(q->dropped.load(), 0u);
  EXPECT_TRUE(q->samples.empty());
}
