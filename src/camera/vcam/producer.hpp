#pragma once
// The producer, thread "vcam": owns the loopback output and feeds it 1280 x 720
// YUYV pictures: the webcam (behind the delay buffer), the bank avatar's face
// frames or its loop, or the own avatar's loop, with the overlay on top, and the
// placeholder when there is nothing to show. It keeps the camera status and the
// preview current and recovers by itself from a missing device, a failing write
// and a failing webcam.
//
// One iteration is `Producer::step`, driven by the clocks and platform pieces of
// `ProducerEnv`; `vcam_producer` runs it under a real-time pacing loop.
#include "camera/vcam/avatar_loop.hpp"
#include "camera/vcam/capture.hpp"
#include "camera/vcam/device.hpp"
#include "camera/vcam/frame.hpp"
#include "camera/vcam/shared.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <linux/videodev2.h>
#include <memory>
#include <optional>
#include <string>

namespace velmora::vcam {

using SteadyTime = std::chrono::steady_clock::time_point;

// The loopback output's format request: OUTPUT, 1280 x 720 YUYV, no fields,
// 2560 bytes per line, 1843200 bytes per picture, sRGB.
v4l2_format loopback_output_format();

using IoctlFn = std::function<int(int fd, unsigned long request, void* arg)>;
// Opens the device write-only and sets the output format; the descriptor, or the
// reason (the device is closed again on failure).
std::expected<int, std::string> open_loopback_output(const std::filesystem::path& path, const IoctlFn& ioctl_fn = {});

// How a webcam open failure shows in the status.
struct WebcamFailure {
  VcamState state;
  VcamError error;
};
WebcamFailure classify_webcam_error(const std::string& message);

// What the producer works with; `system_producer_env` gives the real ones.
struct ProducerEnv {
  std::function<SteadyTime()> now;           // intervals
  std::function<std::int64_t()> wall_ms;     // Unix ms: delay buffer, patches
  std::function<std::int64_t()> process_ms;  // vcam_clock_ms: face frames
  std::function<BackendProbe()> probe;
  std::function<std::optional<std::filesystem::path>()> find_device;
  std::function<std::expected<int, std::string>(const std::filesystem::path&)> open_output;
  std::function<std::expected<std::unique_ptr<WebcamHandle>, std::string>(const std::optional<std::string>&)>
      open_webcam;
  std::function<void(std::unique_ptr<WebcamHandle>)> stop_webcam;
};
ProducerEnv system_producer_env();

// The delay buffer's limits: pictures of 960 x 540, one per 66 ms at most,
// 128 MiB in all, a target of at most 4000 ms approached at 300 ms per second.
inline constexpr std::uint32_t kDelayWidth = 960, kDelayHeight = 540;
inline constexpr std::int64_t kDelayStepMs = 66;
inline constexpr std::size_t kDelayBufferCap = 134217728;
inline constexpr std::uint32_t kMaxDelayMs = 4000;

class Producer {
 public:
  Producer(std::shared_ptr<VcamShared> shared, ProducerEnv env);
  ~Producer();  // stops the webcam and closes the output
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // One iteration; the rate (iterations per second) to keep until the next one:
  // 30 while the camera is enabled and the output open, else 2.
  unsigned step();

  bool output_open() const { return output_.has_value(); }
  bool webcam_open() const { return webcam_ != nullptr; }
  double current_delay() const { return current_delay_; }
  std::size_t delay_entries() const { return delay_.size(); }
  std::size_t delay_bytes() const { return buffer_bytes_; }

 private:
  struct Delayed {
    std::int64_t time;
    std::uint64_t seq;
    Frame frame;
  };
  enum class Mode { Webcam, Bank, Own };
  // Where this iteration's picture comes from, and the two avatar loops.
  struct Sources {
    Mode mode = Mode::Webcam;
    std::shared_ptr<AvatarLoop> own, bank;
  };

  // The steps of one iteration, in their order.
  void note_avatar_slots(std::uint64_t generation);  // the avatar slots changed
  void reprobe(SteadyTime now);                      // the device, probed again on request
  Sources current_sources(const Prefs& prefs);
  void watch_webcam(SteadyTime now);  // no first picture in 6 s, or a failure before it
  std::optional<Frame> next_picture(const Sources& src, SteadyTime now);
  std::optional<Frame> bank_picture(const std::shared_ptr<AvatarLoop>& bank, SteadyTime now);
  void write_picture(const std::optional<Frame>& picture);  // the placeholder without a picture
  // Once a second; `live_picture`: the picture came from the current source (in
  // webcam mode, the webcam open now).
  void report_status(SteadyTime now, bool live_picture, bool has_picture, bool enabled);

  void close_output();
  void open_output_if_due(SteadyTime now);
  void manage_webcam(SteadyTime now, bool enabled, Mode mode, const std::optional<std::string>& wanted);
  void drop_webcam();
  void drop_webcam_pictures();  // the live picture, the delay buffer and the delayed picture
  std::optional<Frame> loop_picture(const std::shared_ptr<AvatarLoop>& loop, SteadyTime now);
  std::optional<Frame> webcam_picture();
  void draw_patch(Frame& picture);
  void draw_overlay(Frame& picture);
  void store_preview(const std::optional<Frame>& picture);

  std::shared_ptr<VcamShared> shared_;
  ProducerEnv env_;

  std::optional<OutputDevice> output_;
  SteadyTime last_probe_;
  Frame placeholder_;
  std::vector<std::uint8_t> placeholder_yuyv_;  // the placeholder as the output takes it
  std::uint64_t seen_generation_ = 0;

  std::unique_ptr<WebcamHandle> webcam_;
  std::optional<std::optional<std::string>> opened_camera_;  // nothing: no attempt in this webcam mode
  SteadyTime last_attempt_;
  SteadyTime opened_at_;
  std::optional<Frame> live_frame_;

  std::deque<Delayed> delay_;
  std::size_t buffer_bytes_ = 0;
  std::uint64_t next_seq_ = 0;
  double current_delay_ = 0;
  std::optional<std::int64_t> last_tick_;
  std::optional<Frame> delayed_frame_;
  std::uint64_t delayed_seq_ = 0;
  std::uint32_t target_ = 0;

  std::optional<Frame> face_frame_;
  std::int64_t face_time_ = 0;

  SteadyTime loop_start_;
  const AvatarLoop* loop_ref_ = nullptr;
  std::optional<Frame> loop_frame_;
  std::size_t loop_index_ = 0;

  std::uint64_t frames_written_ = 0;
  SteadyTime last_status_;
  SteadyTime last_preview_;
  bool preview_empty_ = false;  // the last preview stored was the empty one
  Frame scratch_;
};

// Body of thread "vcam": runs the producer at its rate on a fixed schedule (the
// deadline advances by the period and resets only when the loop falls behind)
// until the record's stop flag is set.
void vcam_producer(std::shared_ptr<VcamShared> shared);
// `woke` (for measurements) hears each iteration's planned start and its real one.
using WakeObserver = std::function<void(SteadyTime planned, SteadyTime started)>;
void run_producer_loop(Producer& producer, const std::atomic<bool>& stop, const WakeObserver& woke = {});

}  // namespace velmora::vcam
