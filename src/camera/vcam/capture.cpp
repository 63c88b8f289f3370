/*
 * Lists V4L2 cameras and streams pictures from one of them on a separate thread. webcam_open picks
 * a device, starts webcam_capture_thread and waits for its first answer; the thread works through
 * the format requests until one both opens and streams, then reads, decodes and stores pictures.
 * The shared record keeps the newest decoded picture, which take_latest_frame collects under the
 * same mutex. A Camera owns its descriptor and mapped buffers and needs open, start_stream and
 * read_frame in that order. Stopping goes through the shared stop flag, and a thread that is slow
 * to end is handed to the background.
 */
#include "camera/vcam/capture.hpp"

#include "base/common/json.hpp"
#include "camera/vcam/log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace velmora::vcam {

// O_CLOEXEC keeps the camera's descriptor out of programs the process launches, which would
// otherwise hold the device open.
int V4l2Io::open(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }
int V4l2Io::close(int fd) { return ::close(fd); }
int V4l2Io::ioctl(int fd, unsigned long request, void* arg) {
  int r;
  // A signal can interrupt the call before it has done its work, so EINTR means try again and
  // never reaches the callers as a camera failure.
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}
void* V4l2Io::mmap(std::size_t length, int fd, off_t offset) {
  // MAP_SHARED is what makes the driver's writes into the buffer visible here. Failure is
  // MAP_FAILED, not null.
  return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}
int V4l2Io::munmap(void* addr, std::size_t length) { return ::munmap(addr, length); }
int V4l2Io::poll(int fd, int timeout_ms) {
  // Above 0 means ready, 0 that the time ran out, below 0 a failure. An error condition on the
  // device also counts as ready; the read that follows then reports it.
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r;
}

std::shared_ptr<V4l2Io> system_v4l2_io() {
  static auto io = std::make_shared<V4l2Io>();
  return io;
}

std::string CameraIndex::text_form() const { return number ? std::to_string(*number) : text; }

// Reads an id as a 32-bit index when it is all digits after at most one "+", and otherwise keeps
// it as text for node_path to judge. "2", "+2" and "002" all give index 2; "4294967296" does not
// fit and stays text, as do "+" and the empty id.
CameraIndex parse_camera_index(std::string_view id) {
  std::string_view digits = id;
  // from_chars does not accept a leading "+", so it is taken off first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t n = 0;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) return CameraIndex{n, {}};
  }
  return CameraIndex{std::nullopt, std::string(id)};
}

bool is_own_camera(std::string_view name) {
  // The word is ASCII; lower-casing the ASCII letters is enough to find it
  // (no other character lower-cases to one of its letters).
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("velmora") != std::string::npos;
}

// These names go into error texts and the format list, and webcam_capture_thread hands the
// stream's name to the decoder to tell it how to read the bytes.
std::string_view pixel_format_name(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: return "MJPEG";
    case V4L2_PIX_FMT_YUYV: return "YUYV";
    case V4L2_PIX_FMT_NV12: return "NV12";
    case V4L2_PIX_FMT_GREY: return "GRAY";
    case V4L2_PIX_FMT_RGB24: return "RAWRGB";
    case V4L2_PIX_FMT_BGR24: return "RAWBGR";
    default: return "OTHER";
  }
}

namespace {

// The formats a picture is accepted in (grey is not asked for).
bool acceptable(std::uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_NV12 ||
         fourcc == V4L2_PIX_FMT_RGB24 || fourcc == V4L2_PIX_FMT_BGR24;
}

// The N of a file called "videoN", or none: "video10" gives 10, while "video", "video1a" and a
// number beyond 32 bits give nothing.
std::optional<std::uint32_t> node_number(std::string_view file) {
  if (!file.starts_with("video") || file.size() == 5) return std::nullopt;
  auto rest = file.substr(5);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// Linux's words for the failures the producer must tell apart: a camera held by
// another application ("in use") and one the user may not open ("access is denied").
std::string errno_text(int err) {
  switch (err) {
    case EBUSY: return "the camera is in use by another application";
    case EACCES:
    case EPERM: return "access is denied";
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such camera";
    default: return std::strerror(err);
  }
}

std::string card_of(const v4l2_capability& cap) {
  const auto* c = reinterpret_cast<const char*>(cap.card);
  // strnlen bounds the read to the field, so a name that fills it without a closing zero does not
  // run on into the next field.
  return std::string(c, strnlen(c, sizeof cap.card));
}

// `capabilities` describes the whole device, `device_caps` just the node that was opened. One
// camera can have several nodes, some without pictures, so the node's own set is used when the
// driver gives it.
std::uint32_t caps_of(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// The node a camera index names: /dev/videoN for an index; a text must itself be
// a video node of the device folder (nothing else is opened).
std::expected<std::string, std::string> node_path(const CaptureEnv& env, const CameraIndex& index) {
  // Index 2 in the folder /dev gives /dev/video2. A text is compared by its parent path, so
  // "/dev/video2" passes but "video2" and "/dev/snd/video2" do not.
  if (index.number) return (env.dev_dir / ("video" + std::to_string(*index.number))).string();
  const std::filesystem::path p(index.text);
  if (p.parent_path() == env.dev_dir && node_number(p.filename().string())) return p.string();
  return std::unexpected(std::string("not a camera: an index or a video node is expected"));
}

struct Mode {
  std::uint32_t fourcc, width, height, fps;
};

// Turns the time between pictures into whole pictures per second, rounded to nearest: 1001/30000 s
// gives (30000 + 500) / 1001 = 30. A zero numerator gives 0, which stands for an unknown rate here
// and in Mode.
std::uint32_t fps_of(const v4l2_fract& interval) {
  if (interval.numerator == 0) return 0;
  return (interval.denominator + interval.numerator / 2) / interval.numerator;
}

// Every mode the camera lists in acceptable formats; none when listing fails.
std::expected<std::vector<Mode>, int> list_modes(V4l2Io& io, int fd, bool all_formats) {
  std::vector<Mode> modes;
  // Three nested walks: formats, the sizes of each format, the rates of each size. V4L2 has no
  // count to ask for, so each walk raises its index until the driver refuses. A refusal of the
  // very first format is the one case reported as a failure.
  for (std::uint32_t i = 0;; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(fd, VIDIOC_ENUM_FMT, &d) < 0) {
      if (i == 0) return std::unexpected(errno);
      break;
    }
    if (!all_formats && !acceptable(d.pixelformat)) continue;
    for (std::uint32_t j = 0;; ++j) {
      v4l2_frmsizeenum s{};
      s.index = j;
      s.pixel_format = d.pixelformat;
      if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
      std::uint32_t w = 0, h = 0;
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = s.discrete.width;
        h = s.discrete.height;
      } else {
        // A range of sizes: the one nearest 1280 x 720 inside it stands for it.
        w = std::clamp<std::uint32_t>(1280, s.stepwise.min_width, s.stepwise.max_width);
        // A camera that goes up to 640 x 480 is entered as 640 x 480; one whose range holds 1280 x
        // 720 is entered with exactly that.
        h = std::clamp<std::uint32_t>(720, s.stepwise.min_height, s.stepwise.max_height);
      }
      bool any_rate = false;
      for (std::uint32_t k = 0;; ++k) {
        v4l2_frmivalenum iv{};
        iv.index = k;
        iv.pixel_format = d.pixelformat;
        iv.width = w;
        iv.height = h;
        if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
        // For a range of intervals, the shortest one is taken, which is the highest rate.
        const v4l2_fract f = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
        modes.push_back({d.pixelformat, w, h, fps_of(f)});
        any_rate = true;
        // A range is described whole by its first answer, so there is no further index to ask for.
        if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      // The size is kept even when the driver tells no rate for it; fps 0 makes open fall back to
      // the rate of the request.
      if (!any_rate) modes.push_back({d.pixelformat, w, h, 0});
      if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return modes;
}

// Sum of the differences in width and height, widened to signed 64 bits so that a smaller mode
// does not wrap around. For a request of 1280 x 720, 640 x 480 is 640 + 240 = 880 away and 1920 x
// 1080 is 640 + 360 = 1000, so the smaller one is nearer.
std::int64_t size_distance(const Mode& m, const FormatRequest& r) {
  return std::abs(std::int64_t{m.width} - r.width) + std::abs(std::int64_t{m.height} - r.height);
}

}  // namespace

// Finds the video nodes, then opens each briefly to read its name and capabilities. A node that
// cannot be opened or queried, or that does not capture, is left out without an error; only a
// folder that cannot be read fails the call. An empty list is a valid result.
std::expected<std::vector<DeviceEntry>, std::string> query_capture_devices(const CaptureEnv& env) {
  std::error_code ec;
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> nodes;
  for (std::filesystem::directory_iterator it(env.dev_dir, ec), end; !ec && it != end; it.increment(ec))
    if (auto n = node_number(it->path().filename().string())) nodes.emplace_back(*n, it->path());
  if (ec) return std::unexpected("device list: " + ec.message());
  // Folder order is arbitrary. Sorting on the number puts video2 before video10 and makes
  // webcam_open's choice of the first suitable camera repeatable.
  std::sort(nodes.begin(), nodes.end());
  std::vector<DeviceEntry> out;
  for (const auto& [n, path] : nodes) {
    const int fd = env.io->open(path.string(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const bool ok = env.io->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    env.io->close(fd);
    if (!ok || !(caps_of(cap) & V4L2_CAP_VIDEO_CAPTURE)) continue;
    out.push_back({CameraIndex{n, {}}, card_of(cap), path});
  }
  return out;
}

std::vector<FormatRequest> webcam_format_requests() {
  using K = FormatRequest::Kind;
  // The order is the order of the attempts. The last entry names no format and takes the fastest
  // mode in any accepted one, for cameras where the first three fail.
  return {{K::Closest, V4L2_PIX_FMT_MJPEG},
          {K::Closest, V4L2_PIX_FMT_NV12},
          {K::Closest, V4L2_PIX_FMT_YUYV},
          {K::HighestRate, 0}};
}

// Builds "/dev/video0: format: access is denied", or without the middle part when `what` is empty.
// The error number is a parameter so that it is read before any string work here can change errno.
std::string Camera::error(std::string_view what, int err) const {
  return path_ + ": " + std::string(what) + (what.empty() ? "" : ": ") + errno_text(err);
}

// Opens the node, checks that it can stream video, chooses a mode, sets it, and records what the
// driver really granted. No buffers exist yet; start_stream must follow before a picture can be
// read.
std::expected<std::unique_ptr<Camera>, std::string> Camera::open(const CaptureEnv& env, const CameraIndex& index,
                                                                 const FormatRequest& request) {
  auto path = node_path(env, index);
  if (!path) return std::unexpected(path.error());
  const int fd = env.io->open(*path, O_RDWR | O_NONBLOCK);
  if (fd < 0) return std::unexpected(*path + ": " + errno_text(errno));
  // From here the Camera owns the descriptor, so each early return below closes it through the
  // destructor.
  std::unique_ptr<Camera> cam(new Camera(env, fd, *path));
  V4l2Io& io = *env.io;

  v4l2_capability cap{};
  if (io.ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return std::unexpected(cam->error("capabilities", errno));
  if (!(caps_of(cap) & V4L2_CAP_VIDEO_CAPTURE) || !(caps_of(cap) & V4L2_CAP_STREAMING))
    return std::unexpected(*path + ": not a video-capture device");

  // The mode to ask for, from the camera's own list when it gives one.
  std::optional<Mode> want;
  if (request.kind != FormatRequest::Kind::Any) {
    // A failed listing is not an error here: `want` stays empty and the driver's own proposal is
    // used further down.
    if (auto modes = list_modes(io, fd, false)) {
      std::vector<Mode> fit;
      for (const auto& m : *modes)
        if (request.kind != FormatRequest::Kind::Closest || m.fourcc == request.fourcc) fit.push_back(m);
      // A list without a match ends this attempt at once, which lets the capture thread move on to
      // its next request.
      if (fit.empty())
        return std::unexpected(*path + ": " +
                               (request.kind == FormatRequest::Kind::Closest
                                    ? std::string(pixel_format_name(request.fourcc)) + " is not offered"
                                    : std::string("no usable picture format")));
      // Strict order, best first: for HighestRate the rate decides before all else, then comes the
      // nearest size, then the nearest rate, then the higher rate. With 30 asked for, 25 and 35
      // are equally far, so 35 wins. Fully equal modes keep the one listed first.
      auto better = [&](const Mode& a, const Mode& b) {
        if (request.kind == FormatRequest::Kind::HighestRate && a.fps != b.fps) return a.fps > b.fps;
        if (size_distance(a, request) != size_distance(b, request))
          return size_distance(a, request) < size_distance(b, request);
        const auto da = std::abs(std::int64_t{a.fps} - request.fps), db = std::abs(std::int64_t{b.fps} - request.fps);
        if (da != db) return da < db;
        return a.fps > b.fps;
      };
      want = *std::min_element(fit.begin(), fit.end(), better);
    }
  }

  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (want) {
    fmt.fmt.pix.pixelformat = want->fourcc;
    fmt.fmt.pix.width = want->width;
    fmt.fmt.pix.height = want->height;
  } else {
    // No list (some cameras cannot give one): ask for the size and let the
    // driver answer with what it can do. Without a current format to start
    // from, only a request that names its format can go on.
    if (io.ioctl(fd, VIDIOC_G_FMT, &fmt) < 0) {
      if (request.kind != FormatRequest::Kind::Closest) return std::unexpected(cam->error("format", errno));
      // Clears whatever the failed call may have left in the structure before the request is
      // filled in.
      fmt = {};
      fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    }
    if (request.kind == FormatRequest::Kind::Closest) fmt.fmt.pix.pixelformat = request.fourcc;
    if (request.kind != FormatRequest::Kind::Any) {
      fmt.fmt.pix.width = request.width;
      fmt.fmt.pix.height = request.height;
    }
  }
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  // The driver may change the fields to the closest it can do and still report success, so the
  // result is read back and checked below rather than assumed.
  if (io.ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) return std::unexpected(cam->error("format", errno));
  const auto got = fmt.fmt.pix.pixelformat;
  if (request.kind == FormatRequest::Kind::Closest && got != request.fourcc)
    return std::unexpected(*path + ": " + std::string(pixel_format_name(request.fourcc)) + " is not offered");
  if (!acceptable(got)) return std::unexpected(*path + ": no usable picture format");
  // Size and format come from the driver's answer, since the decoder must know the real layout.
  // The rate is provisional until the driver confirms one below.
  cam->format_ = {got, fmt.fmt.pix.width, fmt.fmt.pix.height, want ? want->fps : request.fps};

  const std::uint32_t rate = want && want->fps ? want->fps : request.fps;
  // With no known rate, neither listed nor requested, the driver's present rate is left alone.
  if (rate) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The rate is given as an interval: 30 pictures per second is 1/30 s.
    parm.parm.capture.timeperframe = {1, rate};
    // A camera with a fixed rate refuses this; the rate it has is what we read.
    if (io.ioctl(fd, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
      cam->format_.fps = fps_of(parm.parm.capture.timeperframe);
  }
  return cam;
}

std::expected<std::vector<std::string>, std::string> Camera::compatible_formats() {
  auto modes = list_modes(*env_.io, fd_, false);
  if (!modes) return std::unexpected(error("format list", modes.error()));
  std::vector<std::string> out;
  for (const auto& m : *modes)
    out.push_back(std::string(pixel_format_name(m.fourcc)) + " " + std::to_string(m.width) + "x" +
                  std::to_string(m.height) + "@" + std::to_string(m.fps));
  return out;
}

// Asks for driver buffers, maps and queues each one, then turns the stream on. A failure halfway
// leaves the finished part in place for stop_stream or the destructor to release.
std::expected<void, std::string> Camera::start_stream() {
  V4l2Io& io = *env_.io;
  v4l2_requestbuffers req{};
  // Only a wish: the driver writes back the number it grants, and the loop below runs over that.
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (io.ioctl(fd_, VIDIOC_REQBUFS, &req) < 0) return std::unexpected(error("buffers", errno));
  if (req.count == 0) return std::unexpected(path_ + ": buffers: none given");
  streaming_ = true;  // from here on stop_stream releases what was set up
  for (std::uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (io.ioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return std::unexpected(error("buffer", errno));
    void* addr = io.mmap(b.length, fd_, static_cast<off_t>(b.m.offset));
    if (addr == MAP_FAILED) return std::unexpected(error("buffer map", errno));
    // Recorded before queuing, so that a queue failure still gets it unmapped. The position in
    // buffers_ equals the driver's buffer index, which read_frame relies on.
    buffers_.push_back({addr, b.length});
    // Buffers are queued before the stream starts because the driver can only fill those it has
    // been given.
    if (io.ioctl(fd_, VIDIOC_QBUF, &b) < 0) return std::unexpected(error("queue", errno));
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (io.ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return std::unexpected(error("stream", errno));
  return {};
}

// Waits for a filled buffer, copies it out and gives the buffer back to the driver. The bytes are
// in the camera's own format, still to be decoded by the caller.
std::expected<std::vector<std::uint8_t>, std::string> Camera::read_frame() {
  V4l2Io& io = *env_.io;
  // One deadline covers all the waits: with a time-out of 1000 ms and 300 ms already spent, the
  // next wait gets 700 ms. Past the deadline the wait is 0, not negative, which poll would take as
  // endless.
  const auto until = std::chrono::steady_clock::now() + env_.read_timeout;
  v4l2_buffer b{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ready = io.poll(fd_, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready == 0) return std::unexpected(path_ + ": no picture in time");
    if (ready < 0) return std::unexpected(error("wait", errno));
    b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (io.ioctl(fd_, VIDIOC_DQBUF, &b) == 0) break;
    // Some capture layers report a picture ready before one can be taken
    // (pipewire's V4L2 layer does): wait again within the same time.
    if (errno != EAGAIN) return std::unexpected(error("read", errno));
    // Needed when poll keeps reporting ready while no buffer can be taken: poll then never returns
    // 0, and this check is what ends the loop.
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(path_ + ": no picture in time");
  }
  if (b.index >= buffers_.size()) return std::unexpected(path_ + ": read: unknown buffer");
  const auto& buf = buffers_[b.index];
  const auto* p = static_cast<const std::uint8_t*>(buf.addr);
  // Copied before the buffer is queued again, because the driver may overwrite it from then on.
  // The length is capped to the mapping, so a larger reported size cannot lead past its end.
  std::vector<std::uint8_t> out(p, p + std::min<std::size_t>(b.bytesused, buf.length));
  if (io.ioctl(fd_, VIDIOC_QBUF, &b) < 0) return std::unexpected(error("queue", errno));
  return out;
}

// Undoes start_stream, complete or partial, and does nothing when called again. Failures are
// ignored so that the remaining steps still run.
void Camera::stop_stream() {
  if (!streaming_) return;
  streaming_ = false;
  V4l2Io& io = *env_.io;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  io.ioctl(fd_, VIDIOC_STREAMOFF, &type);
  // Unmapping comes before the request for zero buffers, as a driver may refuse to free buffers
  // that are still mapped.
  for (const auto& b : buffers_) io.munmap(b.addr, b.length);
  buffers_.clear();
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  io.ioctl(fd_, VIDIOC_REQBUFS, &req);
}

Camera::~Camera() {
  // The stream goes first, since its release still needs the open descriptor.
  stop_stream();
  if (fd_ >= 0) env_.io->close(fd_);
}

// Body of the capture thread. It calls `answer` exactly once, with "opened" or with the error of
// the last attempt, and before the first picture is read. After that, trouble is reported through
// shared->failed. `env` and `index` are copies, so the thread does not depend on its starter
// staying alive.
void webcam_capture_thread(CaptureEnv env, CameraIndex index, std::shared_ptr<WebcamShared> shared,
                           std::function<void(std::string)> answer) {
  std::string last_error = "noCamera";
  std::unique_ptr<Camera> cam;
  for (const auto& request : webcam_format_requests()) {
    auto c = Camera::open(env, index, request);
    if (!c) {
      last_error = c.error();
      continue;
    }
    if (auto s = (*c)->start_stream(); !s) {
      last_error = s.error();
      continue;  // the camera is released here
    }
    cam = std::move(*c);
    break;
  }
  if (!cam) {
    // Set before the answer goes out, so whoever receives the error already finds the flag raised.
    shared->failed.store(true);
    answer(last_error);
    return;
  }
  answer("opened");
  const StreamFormat fmt = cam->format();
  const std::string name = fmt.name();
  log()->info("[vcam] webcam {} {}x{}", name, fmt.width, fmt.height);

  std::uint64_t errors = 0, undecoded = 0;
  // The flag is looked at once per round, so a stop set during a read takes effect when that read
  // returns.
  while (!shared->stop.load()) {
    auto bytes = cam->read_frame();
    if (!bytes) {
      ++errors;
      if (errors == 1 || errors % 100 == 0) log()->warn("[vcam] capture frame: {}", bytes.error());
      // Counts read failures since the last decoded picture. The 151st gives the camera up; a
      // single good picture before that starts the count again.
      if (errors > 150) {
        shared->failed.store(true);
        break;
      }
      if (env.error_pause.count() > 0) std::this_thread::sleep_for(env.error_pause);
      continue;
    }
    auto frame = camera_frame_to_frame(name, *bytes, fmt.width, fmt.height);
    if (!frame) {
      ++undecoded;
      if (undecoded == 1 || undecoded % 100 == 0)
        log()->warn("[vcam] webcam frame not decoded ({} {}x{}, {} bytes)", name, fmt.width, fmt.height, bytes->size());
      // An undecodable picture neither adds to the read failures nor clears them, so it never ends
      // the capture by itself.
      continue;
    }
    std::uint64_t before = 0;
    {
      // Replaces a picture nobody has taken yet, so a slow reader gets the newest one rather than
      // a backlog. The counter moves under the same lock, and its old value 0 marks the first
      // picture.
      std::lock_guard lock(shared->mu);
      shared->latest = std::move(*frame);
      before = shared->frames.fetch_add(1);
    }
    if (before == 0) log()->info("[vcam] first webcam frame");
    errors = 0;
  }
  // The camera's release stops its stream.
}

namespace {
// The capture thread's first answer, kept alive by both sides.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> text;
  // Lets the waiting side wake up when the thread ends, even if it gave no answer.
  bool thread_done = false;
};
}  // namespace

// Starts a capture and returns its handle once the camera streams, or an error text: the camera's
// own, "noCamera", or "timeout". Blocks for at most about env.open_wait beyond the device listing,
// except that after a failed open it also waits for the thread to end.
std::expected<std::unique_ptr<WebcamHandle>, std::string> webcam_open(const std::optional<std::string>& camera_id,
                                                                      const CaptureEnv& env) {
  CameraIndex index;
  if (camera_id) {
    index = parse_camera_index(*camera_id);
  } else {
    auto devices = query_capture_devices(env);
    if (!devices) return std::unexpected(devices.error());
    // Skips the application's own camera, so that the default choice does not feed its output back
    // into itself. A given id does not go through this list.
    auto it =
        std::find_if(devices->begin(), devices->end(), [](const DeviceEntry& d) { return !is_own_camera(d.name); });
    if (it == devices->end()) return std::unexpected(std::string("noCamera"));
    index = it->index;
  }

  auto handle = std::make_unique<WebcamHandle>();
  auto answer = std::make_shared<Answer>();
  auto shared = handle->shared;
  // Everything is captured by value: after a time-out this function has returned while the thread
  // may still be inside the driver, using these objects.
  auto t = runtime::spawn_thread("vcam-capture", [env, index, shared, answer] {
    webcam_capture_thread(env, index, shared, [answer](std::string text) {
      std::lock_guard lock(answer->mu);
      if (!answer->text) answer->text = std::move(text);
      answer->cv.notify_all();
    });
    std::lock_guard lock(answer->mu);
    answer->thread_done = true;
    answer->cv.notify_all();
  });
  if (!t) return std::unexpected(t.error());
  handle->thread = std::move(*t);

  std::unique_lock lock(answer->mu);
  // The predicate is checked under the lock before sleeping, so an answer that came before this
  // line is not missed.
  answer->cv.wait_for(lock, env.open_wait, [&] { return answer->text || answer->thread_done; });
  if (answer->text && *answer->text == "opened") return handle;
  if (answer->text) {
    std::string e = *answer->text;
    // The thread takes this mutex once more to set thread_done; joining with it held would leave
    // both waiting forever.
    lock.unlock();
    handle->thread.join();
    return std::unexpected(e);
  }
  lock.unlock();
  shared->stop.store(true);
  // It ends on the stop flag, whenever its open returns.
  runtime::hand_to_background(std::move(handle->thread));
  return std::unexpected(std::string("timeout"));
}

// Hands over the newest picture and empties the slot, so each picture is taken once. None means no
// new one has arrived since the last call.
std::optional<Frame> take_latest_frame(WebcamHandle& h) {
  std::lock_guard lock(h.shared->mu);
  std::optional<Frame> out = std::move(h.shared->latest);
  // Moving out of an optional leaves it holding a moved-from value. Without the reset, the next
  // call would return that as a picture.
  h.shared->latest.reset();
  return out;
}

// Signals the thread but never waits for one still running: it is joined only when already
// finished, and otherwise goes to the background.
WebcamHandle::~WebcamHandle() {
  shared->stop.store(true);
  if (thread.joinable()) {
    if (thread.finished()) thread.join();
    else runtime::hand_to_background(std::move(thread));
  }
}

// Unlike the destructor, gives the thread up to 500 ms to end, so that the camera is usually
// released on return. A null handle is accepted.
void stop_webcam(std::unique_ptr<WebcamHandle> h) {
  if (!h) return;
  h->shared->stop.store(true);
  if (!h->thread.join_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500)))
    runtime::hand_to_background(std::move(h->thread));
}

// The cameras a user can choose from, as in [{"id":"0","name":"USB Camera"}]. The id is the text
// webcam_open reads back into the same index. A failed listing is logged and gives "[]", the same
// as no cameras.
std::string list_cameras_json(const CaptureEnv& env) {
  ojson out = ojson::array();
  auto devices = query_capture_devices(env);
  if (!devices) {
    log()->warn("[vcam] camera list: {}", devices.error());
    return out.dump();
  }
  for (const auto& d : *devices)
    if (!is_own_camera(d.name)) out.push_back(ojson{{"id", d.index.text_form()}, {"name", d.name}});
  return out.dump();
}

}  // namespace velmora::vcam
