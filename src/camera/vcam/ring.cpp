/*
 * Passes pictures from a writer to a reader through a block of numbered slots, without locks.
 * init_ring prepares the block; ring_write_frame then fills the next slot and publishes its
 * number; ring_read_pass copies the newest slot and checks its sequence numbers before and after,
 * so a picture overwritten meanwhile is thrown away. A slow reader therefore skips pictures, and
 * the writer does not wait for it. Both sides leave a time mark that shows they are running.
 */
#include "camera/vcam/ring.hpp"

#include "camera/vcam/ticks.hpp"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>

namespace velmora::vcam {

std::string RingError::name() const {
  switch (kind) {
    case RingErrorKind::TooSmall: return "TooSmall";
    case RingErrorKind::BadMagic: return "BadMagic";
    case RingErrorKind::BadVersion: return "BadVersion(" + std::to_string(version) + ")";
    case RingErrorKind::FrameTooLarge: return "FrameTooLarge";
  }
  return "?";
}

namespace {
template <class T>
std::atomic_ref<T> at(std::byte* block, std::size_t off) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + off));
}
}  // namespace

// Zero filling is part of the protocol: consumer_alive takes a beat of 0 as no reader so far. The
// delete must name the same alignment as the new.
FrameRing::FrameRing() : block_(new (std::align_val_t(64)) std::byte[kRingBytes]()) {}
FrameRing::~FrameRing() { ::operator delete[](block_, std::align_val_t(64)); }

// The acquire loads here pair with the release stores of the setters: whoever sees a value also
// sees what was written before it.
std::uint32_t FrameRing::u32(std::size_t off) const {
  return at<std::uint32_t>(block_, off).load(std::memory_order_acquire);
}
std::uint64_t FrameRing::u64(std::size_t off) const {
  return at<std::uint64_t>(block_, off).load(std::memory_order_acquire);
}
std::int64_t FrameRing::i64(std::size_t off) const {
  return at<std::int64_t>(block_, off).load(std::memory_order_acquire);
}
void FrameRing::set_u32(std::size_t off, std::uint32_t v) {
  at<std::uint32_t>(block_, off).store(v, std::memory_order_release);
}
void FrameRing::set_u64(std::size_t off, std::uint64_t v) {
  at<std::uint64_t>(block_, off).store(v, std::memory_order_release);
}
void FrameRing::set_i64(std::size_t off, std::int64_t v) {
  at<std::int64_t>(block_, off).store(v, std::memory_order_release);
}
std::uint64_t FrameRing::add_u64(std::size_t off, std::uint64_t v) {
  return at<std::uint64_t>(block_, off).fetch_add(v, std::memory_order_acq_rel);
}

// The words are stored relaxed, so their order comes from the fences around the call in
// ring_write_frame. Atomic words let a reader copy at the same time without a data race; the
// sequence numbers then reveal a mixed picture.
void FrameRing::store_bytes(std::size_t off, std::span<const std::uint8_t> src) {
  // Slot data starts on a 64-byte boundary: whole words, then the last bytes.
  const std::size_t words = src.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, src.data() + i * 8, 8);
    at<std::uint64_t>(block_, off + i * 8).store(w, std::memory_order_relaxed);
  }
  for (std::size_t i = words * 8; i < src.size(); ++i)
    at<std::uint8_t>(block_, off + i).store(src[i], std::memory_order_relaxed);
}

void FrameRing::load_bytes(std::size_t off, std::span<std::uint8_t> dst) const {
  const std::size_t words = dst.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint64_t w = at<std::uint64_t>(block_, off + i * 8).load(std::memory_order_relaxed);
    std::memcpy(dst.data() + i * 8, &w, 8);
  }
  for (std::size_t i = words * 8; i < dst.size(); ++i)
    dst[i] = at<std::uint8_t>(block_, off + i).load(std::memory_order_relaxed);
}

std::expected<void, RingError> validate_ring(const FrameRing& ring) {
  if (ring.u32(ring_off::magic) != kRingMagic) return std::unexpected(RingError{RingErrorKind::BadMagic});
  if (const auto v = ring.u32(ring_off::version); v != 1)
    return std::unexpected(RingError{RingErrorKind::BadVersion, v});
  return {};
}

std::expected<void, RingError> init_ring(FrameRing& ring) {
  if (ring.u32(ring_off::magic) != kRingMagic) {
    ring.set_u32(ring_off::version, 1);
    ring.set_u32(ring_off::header_size, kRingHeaderSize);
    ring.set_u32(ring_off::slot_count, kRingSlotCount);
    ring.set_u32(ring_off::slot_stride, kRingSlotStride);
    ring.set_u32(ring_off::max_frame_bytes, kRingMaxFrameBytes);
    ring.set_u32(ring_off::width, 1280);
    ring.set_u32(ring_off::height, 720);
    // 0 is the first real picture number, so -1 stands for none yet.
    ring.set_i64(ring_off::last_seq, -1);
    // The magic goes in last, so a reader that finds it also finds the other fields. A block that
    // already has it is left as it is, and its numbering continues.
    ring.set_u32(ring_off::magic, kRingMagic);
  }
  return validate_ring(ring);
}

namespace {
// BGRA takes 4 bytes per pixel and any other format is sized at 1.5: 1280 x 720 gives 3686400 or
// 1382400.
std::uint32_t frame_length(std::uint32_t width, std::uint32_t height, std::uint32_t fourcc) {
  return fourcc == kFourccBgra ? width * height * 4 : width * height * 3 / 2;
}
}  // namespace

std::expected<void, RingError> ring_write_frame(FrameRing& ring, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t fourcc, std::span<const std::uint8_t> data,
                                                std::uint64_t timestamp) {
  const std::uint32_t length = frame_length(width, height, fourcc);
  if (data.size() < length || length > kRingMaxFrameBytes)
    return std::unexpected(RingError{RingErrorKind::FrameTooLarge});
  const std::int64_t last = ring.i64(ring_off::last_seq);
  const std::int64_t n = last >= 0 ? last + 1 : 0;
  const std::size_t s = FrameRing::slot(static_cast<std::size_t>(n % kRingSlotCount));
  // The new number marks the slot as being rewritten before its contents change, and the fence
  // keeps that order. A reader still copying the old picture finds the change in its last check.
  ring.set_i64(s + ring_off::seq_begin, n);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ring.set_u32(s + ring_off::s_width, width);
  ring.set_u32(s + ring_off::s_height, height);
  ring.set_u32(s + ring_off::s_fourcc, fourcc);
  ring.set_u32(s + ring_off::s_stride, fourcc == kFourccBgra ? width * 4 : width);
  ring.set_u32(s + ring_off::s_length, length);
  ring.set_u32(s + ring_off::s_reserved, 0);
  ring.set_u64(s + ring_off::s_timestamp, timestamp);
  ring.store_bytes(s + ring_off::s_data, data.first(length));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The end number follows the data and last_seq follows both, so a published number points to a
  // finished slot.
  ring.set_i64(s + ring_off::seq_end, n);
  ring.set_i64(ring_off::last_seq, n);
  ring.set_u32(ring_off::producer_pid, static_cast<std::uint32_t>(::getpid()));
  ring.set_u32(ring_off::producer_alive, 1);
  ring.set_u64(ring_off::producer_beat, now_ticks());
  return {};
}

bool ring_read_pass(FrameRing& ring, RingReader& r) {
  // Written on each pass, even when there is no picture yet, since consumer_alive judges by the
  // width and the beat.
  ring.set_u32(ring_off::consumer_width, 1280);
  ring.set_u32(ring_off::consumer_height, 720);
  ring.set_u32(ring_off::consumer_fourcc, kFourccNv12);
  ring.set_u32(ring_off::consumer_fps100, 3000);
  ring.set_u64(ring_off::consumer_beat, now_ticks());

  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::int64_t s = ring.i64(ring_off::last_seq);
    if (s < 0) continue;
    const std::size_t slot = FrameRing::slot(static_cast<std::size_t>(s % kRingSlotCount));
    if (ring.i64(slot + ring_off::seq_end) != s) continue;
    const std::uint32_t width = ring.u32(slot + ring_off::s_width);
    const std::uint32_t height = ring.u32(slot + ring_off::s_height);
    const std::uint32_t fcc = ring.u32(slot + ring_off::s_fourcc);
    // The length may come from a slot being rewritten, so it is capped before it sizes the copy.
    const std::uint32_t length = std::min<std::uint32_t>(ring.u32(slot + ring_off::s_length), kRingMaxFrameBytes);
    if (r.buffer.size() < length) r.buffer.resize(length);
    ring.load_bytes(slot + ring_off::s_data, std::span(r.buffer.data(), length));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ring.i64(slot + ring_off::seq_begin) != s) continue;  // rewritten during the copy

    // Counts a repeated read of the same picture too, unlike r.stats.read below.
    ring.add_u64(ring_off::frames_read, 1);
    if (s != r.last) {
      // Going from 5 to 9 missed the pictures 6, 7 and 8: 9 - 5 - 1 = 3. The first read counts
      // none.
      if (r.last >= 0 && r.last + 1 < s) r.stats.skipped += static_cast<std::uint64_t>(s - r.last - 1);
      const std::uint64_t want =
          fcc == kFourccNv12 ? std::uint64_t{width} * height * 3 / 2 : std::uint64_t{width} * height * 4;
      if (length != want) ++r.stats.bad_sizes;
      ++r.stats.read;
      r.last = s;
    }
    return true;
  }
  // After three failed tries the buffer may hold parts of two pictures, while r.last is unchanged.
  return false;
}

std::expected<RingReadStats, RingError> read_ring_frames(FrameRing& ring, const std::atomic<bool>& stop) {
  if (auto v = validate_ring(ring); !v) return std::unexpected(v.error());
  RingReader reader;
  while (!stop.load()) {
    ring_read_pass(ring, reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  return reader.stats;
}

// In ticks of 100 ns, 15,000,000 is 1.5 s; a reader silent for that long counts as gone.
// read_ring_frames renews the beat about every 33 ms, and now must come from the clock of
// now_ticks().
bool consumer_alive(const FrameRing& ring, std::uint64_t now) {
  const std::uint64_t beat = ring.u64(ring_off::consumer_beat);
  return ring.u32(ring_off::consumer_width) != 0 && beat > 0 && now - beat < 15'000'000;
}

}  // namespace velmora::vcam
