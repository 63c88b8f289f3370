#pragma once
// Webcams: listing the system's video-capture devices (the system's own virtual
// camera is never taken for a webcam), opening one with the best format it
// offers, and thread "vcam-capture", which reads its pictures and keeps only the
// newest for the producer. Video4Linux2 is reached through `V4l2Io`, so tests
// can script a camera.
#include "base/runtime/thread.hpp"
#include "camera/vcam/frame.hpp"
#include "camera/vcam/ticks.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <functional>
#include <vector>

namespace velmora::vcam {

// The system calls the capture layer makes; the default forwards to the kernel.
// Failures return -1 (MAP_FAILED for mmap) with errno set, as the calls do.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int open(const std::string& path, int flags);
  virtual int close(int fd);
  virtual int ioctl(int fd, unsigned long request, void* arg);
  virtual void* mmap(std::size_t length, int fd, off_t offset);
  virtual int munmap(void* addr, std::size_t length);
  virtual int poll(int fd, int timeout_ms);  // > 0 ready, 0 timed out, -1 error
};
std::shared_ptr<V4l2Io> system_v4l2_io();

// How a webcam is named: an index (the N of /dev/videoN) or a capture node's path.
struct CameraIndex {
  std::optional<std::uint32_t> number;
  std::string text;  // when there is no number
  std::string text_form() const;
  bool operator==(const CameraIndex&) const = default;
};
// A decimal unsigned 32-bit number with an optional leading "+" is an index;
// any other text is passed on as a text identifier.
CameraIndex parse_camera_index(std::string_view id);

// True when the device name, lower-cased, contains "velmora" (our own camera).
bool is_own_camera(std::string_view name);

// A video-capture device as the query finds it.
struct DeviceEntry {
  CameraIndex index;
  std::string name;
  std::filesystem::path path;
};

// Where the capture layer works.
struct CaptureEnv {
  std::shared_ptr<V4l2Io> io = system_v4l2_io();
  std::filesystem::path dev_dir = "/dev";
  std::chrono::milliseconds open_wait{8000};     // first answer of the capture thread
  std::chrono::milliseconds read_timeout{2000};  // one picture
  std::chrono::milliseconds error_pause{20};     // between failed reads
};

// Capture devices among the video nodes (videoN, by N), with their card names.
// Fails with the reason when the device folder cannot be listed.
std::expected<std::vector<DeviceEntry>, std::string> query_capture_devices(const CaptureEnv& env);

// Pixel formats by their names: MJPEG, YUYV, NV12, GRAY, RAWRGB, RAWBGR.
std::string_view pixel_format_name(std::uint32_t fourcc);

// What is asked of a camera when it is opened.
struct FormatRequest {
  enum class Kind { Closest, HighestRate, Any };
  Kind kind = Kind::Closest;
  std::uint32_t fourcc = 0;  // Closest: the wanted pixel format
  std::uint32_t width = 1280, height = 720, fps = 30;
};
// The four requests tried in order: 1280 x 720 at 30 in MJPEG, NV12, YUYV, then
// the camera's highest frame rate in any acceptable format.
std::vector<FormatRequest> webcam_format_requests();

struct StreamFormat {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t fps = 0;
  std::string name() const { return std::string(pixel_format_name(fourcc)); }
};

// An open camera: the node with its negotiated format, and its stream once started.
class Camera {
 public:
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Opens the camera and sets the format the request asks for.
  static std::expected<std::unique_ptr<Camera>, std::string> open(const CaptureEnv& env, const CameraIndex& index,
                                                                  const FormatRequest& request);
  // The formats the camera offers in acceptable pixel formats ("MJPEG 1280x720@30").
  std::expected<std::vector<std::string>, std::string> compatible_formats();
  std::expected<void, std::string> start_stream();
  // The next picture, copied out of the driver's buffer (blocks up to the read time-out).
  std::expected<std::vector<std::uint8_t>, std::string> read_frame();
  const StreamFormat& format() const { return format_; }

 private:
  Camera(const CaptureEnv& env, int fd, std::string path) : env_(env), fd_(fd), path_(std::move(path)) {}
  void stop_stream();
  std::string error(std::string_view what, int err) const;

  CaptureEnv env_;
  int fd_ = -1;
  std::string path_;
  StreamFormat format_;
  struct Buffer {
    void* addr = nullptr;
    std::size_t length = 0;
  };
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
};

// What the producer and the capture thread share about one open webcam.
struct WebcamShared {
  std::mutex mu;
  std::optional<Frame> latest;           // newest picture not yet taken
  std::atomic<std::uint64_t> frames{0};  // pictures stored so far
  std::atomic<bool> failed{false};       // capture gave up
  std::atomic<bool> stop{false};         // the owner asks the thread to end
};

struct WebcamHandle {
  std::shared_ptr<WebcamShared> shared = std::make_shared<WebcamShared>();
  runtime::NamedThread thread;  // "vcam-capture"; none for a handle made by hand
  ~WebcamHandle();
};

// Opens the webcam (the first that is not our own camera when no id is given)
// and starts thread "vcam-capture". Errors: "noCamera" when none exists,
// "timeout" when the thread gives no answer in time, else the camera's reason.
std::expected<std::unique_ptr<WebcamHandle>, std::string> webcam_open(const std::optional<std::string>& camera_id,
                                                                      const CaptureEnv& env = {});

// The newest picture, taken out of the handle (none when none arrived since).
std::optional<Frame> take_latest_frame(WebcamHandle& h);

// Ends the capture thread: asks it to stop and joins it when it ends within
// 500 ms; one still blocked in its device goes to the background jobs.
void stop_webcam(std::unique_ptr<WebcamHandle> h);

// The body of thread "vcam-capture" (started only by webcam_open). `answer`
// receives "opened" or the reason nothing could be opened.
void webcam_capture_thread(CaptureEnv env, CameraIndex index, std::shared_ptr<WebcamShared> shared,
                           std::function<void(std::string)> answer);

// The webcam list of the settings view: [{"id", "name"}] without our own camera;
// a failing query is logged and gives [].
std::string list_cameras_json(const CaptureEnv& env = {});

}  // namespace velmora::vcam
