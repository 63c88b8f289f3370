/*
 * Answers the capture layer's system calls from scripts kept per node path, without touching a
 * device. Opening a path yields a descriptor, and later calls go through that descriptor to its
 * camera and to the format set on it. Pictures travel from the script's queue into memory handed
 * out by the mapping call, once polling has reported them ready. One mutex guards the shared
 * state, so a test thread can add steps or release a blocked open while a capture thread waits.
 */
#pragma once
// A scripted Video4Linux2 camera behind the capture layer's system calls: what
// it is called, which modes it lists (or that it cannot list them), which
// formats its driver accepts, and what each read gives (a picture, an error or
// nothing in time). It records the format requests it receives.
#include "camera/vcam/capture.hpp"

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <deque>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <variant>

namespace velmora::vcam::test {

// One format, size and rate combination. A size offered at 30 and 15 fps takes two entries, which
// the size listing merges into one and the interval listing reports as two rates.
struct FakeMode {
  std::uint32_t fourcc, width, height, fps;
};

// Makes one poll return 0 at once, so a test sees a timeout without waiting for it.
struct Timeout {};
using ReadStep = std::variant<std::vector<std::uint8_t>, int /* errno */, Timeout>;

struct FakeCamera {
  std::string card = "USB Camera";
  std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  // When not 0, open fails with this errno; with block_open set, only after the release.
  int open_errno = 0;
  bool block_open = false;          // open waits until FakeV4l2::release_opens
  std::vector<FakeMode> modes;      // empty: listing fails (ENOTTY)
  std::set<std::uint32_t> accepts;  // without modes: the formats S_FMT keeps
  std::uint32_t driver_default = V4L2_PIX_FMT_YUYV;
  bool no_current_format = false;  // G_FMT fails (as some capture layers do)
  int streamon_errno = 0;
  std::deque<ReadStep> reads;  // consumed one per read; empty: nothing in time
};

class FakeV4l2 : public V4l2Io {
 public:
  // Cameras by node path.
  void add(const std::string& path, FakeCamera cam) {
    std::lock_guard lock(mu_);
    cams_[path] = std::move(cam);
  }
  void push_read(const std::string& path, ReadStep step) {
    std::lock_guard lock(mu_);
    // An unknown path gets a default FakeCamera here, so it can be opened from then on.
    cams_[path].reads.push_back(std::move(step));
    // Blocked opens and waiting polls share this condition variable, so all are woken and each
    // checks its own condition.
    cv_.notify_all();
  }
  void release_opens() {
    std::lock_guard lock(mu_);
    // Stays set: later opens of a block_open camera no longer wait.
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::uint32_t> set_formats() {
    std::lock_guard lock(mu_);
    return s_fmt_;
  }
  int opens() {
    std::lock_guard lock(mu_);
    // Counts successful opens only, and closing does not lower it; open_fds gives what is still
    // open.
    return opens_;
  }
  int open_fds() {
    std::lock_guard lock(mu_);
    return static_cast<int>(fds_.size());
  }
  std::size_t reads_left(const std::string& path) {
    std::lock_guard lock(mu_);
    return cams_[path].reads.size();
  }

  int open(const std::string& path, int) override {
    std::unique_lock lock(mu_);
    auto it = cams_.find(path);
    if (it == cams_.end()) return fail(ENOENT);
    // The wait gives up the mutex, so release_opens can get in. The iterator stays valid
    // meanwhile, as map entries do not move and none are erased.
    if (it->second.block_open) cv_.wait(lock, [&] { return released_; });
    if (it->second.open_errno) return fail(it->second.open_errno);
    ++opens_;
    // Numbers are not reused, so a closed descriptor cannot come to mean a later open.
    const int fd = next_fd_++;
    // Zeros mean that no format has been set yet; G_FMT then falls back to the defaults.
    fds_[fd] = State{path, 0, 0, 0};
    return fd;
  }
  int close(int fd) override {
    std::lock_guard lock(mu_);
    fds_.erase(fd);
    return 0;
  }
  void* mmap(std::size_t length, int, off_t offset) override {
    std::lock_guard lock(mu_);
    // The offset from QUERYBUF is the key under which DQBUF later finds this memory.
    auto& b = buffers_[offset];
    b.resize(length);
    return b.data();
  }
  int munmap(void*, std::size_t) override { return 0; }
  int poll(int fd, int timeout_ms) override {
    std::unique_lock lock(mu_);
    auto& cam = cams_[fds_[fd].path];
    // Only a Timeout is consumed here. A picture or an errno stays queued and counts as ready, so
    // the steps Timeout, picture give 0 and then 1, and DQBUF delivers the picture.
    if (!cam.reads.empty() && std::holds_alternative<Timeout>(cam.reads.front())) {
      cam.reads.pop_front();
      return 0;
    }
    if (cam.reads.empty()) {
      // A camera with nothing to give makes its reader wait, as a real one does.
      cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !cam.reads.empty(); });
      return cam.reads.empty() ? 0 : 1;
    }
    return 1;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lock(mu_);
    // Throws std::out_of_range for a descriptor that is not open.
    auto& st = fds_.at(fd);
    auto& cam = cams_[st.path];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::memset(c, 0, sizeof *c);
        // The card name is a fixed field of the structure, not always terminated.
        std::memcpy(c->card, cam.card.data(), std::min(cam.card.size(), sizeof c->card));
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in.
        c->capabilities = cam.caps | V4L2_CAP_DEVICE_CAPS;
        c->device_caps = cam.caps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        auto f = fourccs(cam);
        // ENOTTY says that listing is not supported, whereas EINVAL below marks the end of a list.
        if (cam.modes.empty()) return fail(ENOTTY);
        if (d->index >= f.size()) return fail(EINVAL);
        d->pixelformat = f[d->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        for (auto& m : cam.modes)
          if (m.fourcc == s->pixel_format &&
              std::find(sizes.begin(), sizes.end(), std::pair{m.width, m.height}) == sizes.end())
            sizes.emplace_back(m.width, m.height);
        if (s->index >= sizes.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = sizes[s->index].first;
        s->discrete.height = sizes[s->index].second;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        std::vector<std::uint32_t> rates;
        for (auto& m : cam.modes)
          if (m.fourcc == iv->pixel_format && m.width == iv->width && m.height == iv->height) rates.push_back(m.fps);
        if (iv->index >= rates.size()) return fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // An interval is seconds per frame, so 30 fps is 1/30.
        iv->discrete = {1, rates[iv->index]};
        return 0;
      }
      case VIDIOC_G_FMT: {
        if (cam.no_current_format) return fail(EINVAL);
        auto* f = static_cast<v4l2_format*>(arg);
        f->fmt.pix.pixelformat = st.fourcc ? st.fourcc : cam.driver_default;
        f->fmt.pix.width = st.width ? st.width : 640;
        f->fmt.pix.height = st.height ? st.height : 480;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Recorded before any replacement, so set_formats shows what was asked for and not what
        // was granted.
        s_fmt_.push_back(f->fmt.pix.pixelformat);
        bool known = cam.modes.empty() ? cam.accepts.count(f->fmt.pix.pixelformat) > 0
                                       : std::any_of(cam.modes.begin(), cam.modes.end(),
                                                     [&](auto& m) { return m.fourcc == f->fmt.pix.pixelformat; });
        if (!known) f->fmt.pix.pixelformat = cam.driver_default;  // drivers answer with what they can do
        st.fourcc = f->fmt.pix.pixelformat;
        // The size is kept as asked, even if no mode lists it.
        st.width = f->fmt.pix.width;
        st.height = f->fmt.pix.height;
        return 0;
      }
      case VIDIOC_S_PARM: return fail(ENOTTY);
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->count > 2) r->count = 2;
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = 1 << 22;
        // Keeps buffers of different descriptors apart: descriptor 100 gives 25600 for index 0 and
        // 25601 for index 1.
        b->m.offset = (static_cast<std::uint32_t>(fd) << 8) + b->index;
        return 0;
      }
      case VIDIOC_QBUF: return 0;
      case VIDIOC_STREAMON: return cam.streamon_errno ? fail(cam.streamon_errno) : 0;
      case VIDIOC_STREAMOFF: return 0;
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (cam.reads.empty()) return fail(EAGAIN);
        ReadStep step = std::move(cam.reads.front());
        cam.reads.pop_front();
        // A scripted errno is used up by the read that reports it, so the next read goes on with
        // the following step.
        if (auto* e = std::get_if<int>(&step)) return fail(*e);
        auto& bytes = std::get<std::vector<std::uint8_t>>(step);
        b->index = 0;
        // Same key as QUERYBUF gives for index 0; every picture is delivered in that buffer.
        auto& mem = buffers_[(static_cast<std::uint32_t>(fd) << 8)];
        std::memcpy(mem.data(), bytes.data(), std::min(bytes.size(), mem.size()));
        b->bytesused = static_cast<std::uint32_t>(bytes.size());
        return 0;
      }
      default: return fail(ENOTTY);
    }
  }

 private:
  struct State {
    std::string path;
    std::uint32_t fourcc, width, height;
  };
  static int fail(int e) {
    errno = e;
    return -1;
  }
  // Distinct formats in order of first appearance, which fixes the index each has in ENUM_FMT.
  static std::vector<std::uint32_t> fourccs(const FakeCamera& cam) {
    std::vector<std::uint32_t> f;
    for (auto& m : cam.modes)
      if (std::find(f.begin(), f.end(), m.fourcc) == f.end()) f.push_back(m.fourcc);
    return f;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, FakeCamera> cams_;
  std::map<int, State> fds_;
  // Mapped memory by offset. Entries do not move when others are added, so pointers given out by
  // mmap stay valid.
  std::map<off_t, std::vector<std::uint8_t>> buffers_;
  std::vector<std::uint32_t> s_fmt_;
  int next_fd_ = 100;
  int opens_ = 0;
};

}  // namespace velmora::vcam::test
