#pragma once
// The frame ring: a fixed-layout block (a 4096-byte header and three frame
// slots) through which one writer hands frames to one reader without locks.
// Each slot is guarded by a begin and an end sequence number: the reader copies
// the newest published frame and keeps it only when the slot was not rewritten
// meanwhile. The reader writes back the size, format and rate it wants and a
// heartbeat. All integers little-endian; the layout is the same whether the
// block lives in the process or in memory shared between processes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::vcam {

inline constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}
inline constexpr std::uint32_t kRingMagic = fourcc("VCAM");
inline constexpr std::uint32_t kFourccNv12 = fourcc("NV12");
inline constexpr std::uint32_t kFourccBgra = fourcc("BGRA");
inline constexpr std::size_t kRingHeaderSize = 4096;
inline constexpr std::size_t kRingSlotCount = 3;
inline constexpr std::size_t kRingSlotHeader = 64;
inline constexpr std::size_t kRingMaxFrameBytes = 1280 * 720 * 4;
inline constexpr std::size_t kRingSlotStride = kRingSlotHeader + kRingMaxFrameBytes;
inline constexpr std::size_t kRingBytes = kRingHeaderSize + kRingSlotCount * kRingSlotStride;

// Header offsets.
namespace ring_off {
inline constexpr std::size_t magic = 0, version = 4, header_size = 8, slot_count = 12, slot_stride = 16,
                             max_frame_bytes = 20, width = 24, height = 28, last_seq = 32, producer_beat = 40,
                             producer_pid = 48, producer_alive = 52, consumer_beat = 56, consumer_width = 64,
                             consumer_height = 68, consumer_fourcc = 72, consumer_fps100 = 76, frames_read = 80;
// Slot offsets, from the slot's start.
inline constexpr std::size_t seq_begin = 0, s_width = 8, s_height = 12, s_fourcc = 16, s_stride = 20, s_length = 24,
                             s_reserved = 28, s_timestamp = 32, seq_end = 40, s_data = 64;
}  // namespace ring_off

enum class RingErrorKind { TooSmall, BadMagic, BadVersion, FrameTooLarge };
struct RingError {
  RingErrorKind kind;
  std::uint32_t version = 0;  // BadVersion: the version found
  // As printed: "BadMagic", "BadVersion(2)", ...
  std::string name() const;
};

struct RingReadStats {
  std::uint64_t read = 0;       // distinct new frames copied
  std::uint64_t skipped = 0;    // sequence numbers jumped over
  std::uint64_t bad_sizes = 0;  // frames whose length disagrees with their size and format
  bool operator==(const RingReadStats&) const = default;
};

// The block (11,063,488 bytes, zeroed, 64-byte aligned). Every field is read and
// written whole through atomic accesses, so the writer and reader threads never
// race on a plain access.
class FrameRing {
 public:
  FrameRing();
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  std::byte* data() { return block_; }

  std::uint32_t u32(std::size_t off) const;
  std::uint64_t u64(std::size_t off) const;
  std::int64_t i64(std::size_t off) const;
  void set_u32(std::size_t off, std::uint32_t v);
  void set_u64(std::size_t off, std::uint64_t v);
  void set_i64(std::size_t off, std::int64_t v);
  std::uint64_t add_u64(std::size_t off, std::uint64_t v);
  // Copies into / out of the block word by word (atomic, relaxed).
  void store_bytes(std::size_t off, std::span<const std::uint8_t> src);
  void load_bytes(std::size_t off, std::span<std::uint8_t> dst) const;

  static std::size_t slot(std::size_t k) { return kRingHeaderSize + k * kRingSlotStride; }

 private:
  std::byte* block_;
};

// The writer's set-up: a block without the magic gets its header (the magic
// written last), then the header is checked.
std::expected<void, RingError> init_ring(FrameRing& ring);
// Checks the magic, then the version.
std::expected<void, RingError> validate_ring(const FrameRing& ring);

// Publishes a frame into the next slot; FrameTooLarge (nothing changed) when the
// data is shorter than the frame's length.
std::expected<void, RingError> ring_write_frame(FrameRing& ring, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t fourcc, std::span<const std::uint8_t> data,
                                                std::uint64_t timestamp);

// The reader's state between passes.
struct RingReader {
  std::int64_t last = -1;
  RingReadStats stats;
  std::vector<std::uint8_t> buffer;
};
// One pass of the reader: writes its wishes (1280 x 720 NV12 at 30.00) and
// heartbeat, then copies the newest frame (up to three attempts). True when a
// frame was copied.
bool ring_read_pass(FrameRing& ring, RingReader& reader);
// The reader loop, a pass every 33 ms until `stop`; fails when the header is not valid.
std::expected<RingReadStats, RingError> read_ring_frames(FrameRing& ring, const std::atomic<bool>& stop);

// Whether the reader is there, as the writer judges it: it wants a width, has
// beaten, and its last beat is less than 1.5 s old.
bool consumer_alive(const FrameRing& ring, std::uint64_t now);

}  // namespace velmora::vcam
