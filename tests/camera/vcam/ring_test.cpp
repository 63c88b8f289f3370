// The frame ring's layout and its sequence-lock protocol: slot rotation, the
// reader's counts (skipped, bad sizes), torn and unpublished slots, header
// checks and the consumer's heartbeat.
#include "camera/vcam/ring.hpp"
#include "camera/vcam/ticks.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace velmora::vcam {
namespace {

// Every byte of a frame has the same value, so a copy that mixes two frames shows up as differing
// bytes. A 16x8 frame takes 16 * 8 * 3 / 2 = 192 bytes; widening w first keeps the product out of
// 32-bit arithmetic.
std::vector<std::uint8_t> nv12(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return std::vector<std::uint8_t>(std::size_t{w} * h * 3 / 2, v);
}

// The constructor uses EXPECT because an ASSERT returns from the function, which a constructor
// does not allow. In write() a failed ASSERT ends only write(), and the calling test goes on.
struct Ring {
  FrameRing ring;
  Ring() { EXPECT_TRUE(init_ring(ring)); }
  void write(std::uint8_t v, std::uint32_t w = 16, std::uint32_t h = 8) {
    ASSERT_TRUE(ring_write_frame(ring, w, h, kFourccNv12, nv12(w, h, v), 42));
  }
};

TEST(FrameRing, FreshBlockHeader) {
  Ring r;
  // The total is the header plus three slots: 4096 + 3 * 3686464 = 11063488. Each slot has room
  // for the largest frame, 1280 * 720 * 4 = 3686400 bytes, and 64 bytes more.
  EXPECT_EQ(kRingBytes, 11063488u);
  EXPECT_EQ(r.ring.u32(ring_off::magic), 0x4D414356u);  // "VCAM" little-endian
  EXPECT_EQ(r.ring.u32(ring_off::version), 1u);
  EXPECT_EQ(r.ring.u32(ring_off::header_size), 4096u);
  EXPECT_EQ(r.ring.u32(ring_off::slot_count), 3u);
  EXPECT_EQ(r.ring.u32(ring_off::slot_stride), 3686464u);
  EXPECT_EQ(r.ring.u32(ring_off::max_frame_bytes), 3686400u);
  EXPECT_EQ(r.ring.u32(ring_off::width), 1280u);
  EXPECT_EQ(r.ring.u32(ring_off::height), 720u);
  // Sequence numbers start at 0, so -1 marks a ring that holds no frame yet.
  EXPECT_EQ(r.ring.i64(ring_off::last_seq), -1);
  // A second initialisation leaves a ring with frames alone.
  r.write(1);
  EXPECT_TRUE(init_ring(r.ring));
  // The one write above was frame 0. A header written anew would show -1 here.
  EXPECT_EQ(r.ring.i64(ring_off::last_seq), 0);
}

TEST(FrameRing, ReaderBeforeTheFirstFrameOnlyBeats) {
  Ring r;
  RingReader reader;
  // The pass returns false because there is nothing to copy, yet it still announces the consumer's
  // wanted format and its beat, which the checks below read.
  EXPECT_FALSE(ring_read_pass(r.ring, reader));
  EXPECT_EQ(reader.stats, RingReadStats{});
  EXPECT_EQ(r.ring.u32(ring_off::consumer_width), 1280u);
  EXPECT_EQ(r.ring.u32(ring_off::consumer_height), 720u);
  EXPECT_EQ(r.ring.u32(ring_off::consumer_fourcc), kFourccNv12);
  EXPECT_EQ(r.ring.u32(ring_off::consumer_fps100), 3000u);
  EXPECT_TRUE(consumer_alive(r.ring, now_ticks()));
  // The time is counted from the stored beat and not from now_ticks(), so the result does not
  // depend on how long the test has run.
  EXPECT_FALSE(consumer_alive(r.ring, r.ring.u64(ring_off::consumer_beat) + 15'000'000));
  FrameRing silent;
  EXPECT_FALSE(consumer_alive(silent, now_ticks()));
}

// Frame n goes to slot n % 3. Four writes make frames 0 to 3, and frame 3 replaces frame 0 in slot
// 0, so the slots end with 3, 1 and 2.
TEST(FrameRing, FramesRotateThroughTheThreeSlots) {
  Ring r;
  for (std::uint8_t n = 0; n < 4; ++n) r.write(n);
  EXPECT_EQ(r.ring.i64(FrameRing::slot(0) + ring_off::seq_end), 3);
  EXPECT_EQ(r.ring.i64(FrameRing::slot(1) + ring_off::seq_end), 1);
  EXPECT_EQ(r.ring.i64(FrameRing::slot(2) + ring_off::seq_end), 2);
  EXPECT_EQ(r.ring.i64(ring_off::last_seq), 3);
  EXPECT_EQ(r.ring.u32(ring_off::producer_alive), 1u);
  EXPECT_EQ(r.ring.u32(ring_off::producer_pid), static_cast<std::uint32_t>(getpid()));
  EXPECT_GT(r.ring.u64(ring_off::producer_beat), 0u);
  EXPECT_EQ(r.ring.u64(FrameRing::slot(0) + ring_off::s_timestamp), 42u);
}

TEST(FrameRing, LengthAndStrideByFormat) {
  struct Case {
    std::uint32_t fourcc, length, stride;
  };
  // NV12 needs 1280 * 720 * 3 / 2 = 1382400 bytes with one byte per pixel in a luma row. BGRA
  // needs four bytes per pixel, hence a stride of 5120 and a length that fills the slot's frame
  // space exactly.
  for (auto c : {Case{kFourccNv12, 1382400, 1280}, Case{kFourccBgra, 3686400, 5120}}) {
    Ring r;
    std::vector<std::uint8_t> data(c.length, 7);
    ASSERT_TRUE(ring_write_frame(r.ring, 1280, 720, c.fourcc, data, 1));
    EXPECT_EQ(r.ring.u32(FrameRing::slot(0) + ring_off::s_length), c.length);
    EXPECT_EQ(r.ring.u32(FrameRing::slot(0) + ring_off::s_stride), c.stride);
    RingReader reader;
    ASSERT_TRUE(ring_read_pass(r.ring, reader));
    EXPECT_EQ(reader.stats, (RingReadStats{1, 0, 0}));
    // The last byte is checked because it is missing first if the copy stops short of the full
    // length.
    EXPECT_EQ(reader.buffer[c.length - 1], 7);
  }
}

TEST(FrameRing, ShortDataIsRefusedAndChangesNothing) {
  Ring r;
  // A 16x8 BGRA frame needs 16 * 8 * 4 = 512 bytes, but the NV12 data has 192. The refusal must
  // come before the producer marks itself alive or moves last_seq.
  auto e = ring_write_frame(r.ring, 16, 8, kFourccBgra, nv12(16, 8, 1), 1);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().name(), "FrameTooLarge");
  EXPECT_EQ(r.ring.i64(ring_off::last_seq), -1);
  EXPECT_EQ(r.ring.i64(FrameRing::slot(0) + ring_off::seq_begin), 0);
  EXPECT_EQ(r.ring.u32(ring_off::producer_alive), 0u);
}

TEST(FrameRing, SkippedFramesRereadsAndBadSizes) {
  Ring r;
  RingReader reader;
  for (std::uint8_t n = 0; n <= 4; ++n) r.write(n);
  ASSERT_TRUE(ring_read_pass(r.ring, reader));  // frame 4 (the first read skips nothing)
  ASSERT_TRUE(ring_read_pass(r.ring, reader));  // frame 4 again: framesRead only
  EXPECT_EQ(reader.stats, (RingReadStats{1, 0, 0}));
  // The header's frames_read counts each successful pass, repeats included, while the reader's own
  // count rises only for a new frame.
  EXPECT_EQ(r.ring.u64(ring_off::frames_read), 2u);
  for (std::uint8_t n = 5; n <= 7; ++n) r.write(n);
  ASSERT_TRUE(ring_read_pass(r.ring, reader));  // frame 7: 5 and 6 were missed
  EXPECT_EQ(reader.stats, (RingReadStats{2, 2, 0}));
  EXPECT_EQ(reader.buffer[0], 7);

  // A slot whose length disagrees with its size and format.
  r.write(8);
  // The frame's true length is 192. The pass still succeeds and counts the frame as read; only
  // bad_sizes tells that the slot was inconsistent. Frame 8 follows 7 directly, so skipped stays
  // at 2.
  r.ring.set_u32(FrameRing::slot(8 % 3) + ring_off::s_length, 100);
  ASSERT_TRUE(ring_read_pass(r.ring, reader));
  EXPECT_EQ(reader.stats, (RingReadStats{3, 2, 1}));
}

TEST(FrameRing, UnpublishedAndTornSlotsAreNotKept) {
  Ring r;
  r.write(1);
  const std::size_t s0 = FrameRing::slot(0);
  RingReader reader;
  // The writer has begun frame 0 but not finished it.
  r.ring.set_i64(s0 + ring_off::seq_end, -5);
  EXPECT_FALSE(ring_read_pass(r.ring, reader));
  // Finished, but a new frame began in the slot while the reader copied.
  r.ring.set_i64(s0 + ring_off::seq_end, 0);
  // Frame 3 is the next one that lands in slot 0. A begin number that differs from the end number
  // means the bytes may belong to two frames, so the copy is dropped and no counter moves.
  r.ring.set_i64(s0 + ring_off::seq_begin, 3);
  EXPECT_FALSE(ring_read_pass(r.ring, reader));
  EXPECT_EQ(reader.stats, RingReadStats{});
  EXPECT_EQ(r.ring.u64(ring_off::frames_read), 0u);
  r.ring.set_i64(s0 + ring_off::seq_begin, 0);
  EXPECT_TRUE(ring_read_pass(r.ring, reader));
}

TEST(FrameRing, ReaderRefusesAForeignHeader) {
  {
    Ring r;
    r.ring.set_u32(ring_off::version, 2);
    // No writer runs here and stop is set from the start, so the call has no frames to wait for.
    std::atomic<bool> stop{true};
    auto res = read_ring_frames(r.ring, stop);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, RingErrorKind::BadVersion);
    EXPECT_EQ(res.error().version, 2u);
    EXPECT_EQ(res.error().name(), "BadVersion(2)");
  }
  FrameRing blank;
  std::atomic<bool> stop{true};
  EXPECT_EQ(read_ring_frames(blank, stop).error().name(), "BadMagic");
}

TEST(FrameRing, WriterAndReaderThreadsAgreeOnEveryCopiedFrame) {
  Ring r;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; n < 3000; ++n) r.write(static_cast<std::uint8_t>(n), 64, 32);
    // The flag is set after the last write, so the reader may leave its loop without having seen
    // the final frames.
    stop = true;
  });
  RingReader reader;
  std::uint64_t torn = 0;
  while (!stop.load()) {
    if (ring_read_pass(r.ring, reader)) {
      const std::uint8_t first = reader.buffer[0];
      for (std::size_t i = 0; i < 64 * 32 * 3 / 2; ++i)
        if (reader.buffer[i] != first) ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(reader.stats.bad_sizes, 0u);
  // This is an upper bound, not an equality: frames before the reader's first one count as neither
  // read nor skipped, and the last ones may go unseen.
  EXPECT_LE(reader.stats.read + reader.stats.skipped, 3000u);
}

}  // namespace
}  // namespace velmora::vcam
