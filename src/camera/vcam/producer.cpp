/*
 * Feeds a V4L2 loopback device with pictures, so that other programs see a webcam. Each step reads
 * the shared settings, opens the output when due, picks a source, starts or stops the webcam to
 * match, then draws, previews and writes one picture. Failures do not end the loop: they close the
 * device or the webcam and set the status, and a later step tries again once a waiting time has
 * passed. Settings, avatars, status and preview pass through VcamShared, while the producer's own
 * members are used by the stepping thread without a lock.
 */
#include "camera/vcam/producer.hpp"

#include "base/common/json.hpp"
#include "base/common/quoted.hpp"
#include "camera/vcam/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace velmora::vcam {

using namespace std::chrono_literals;

// YUYV takes two bytes per pixel, so a line is 1280 x 2 = 2560 bytes and a picture 2560 x 720 =
// 1843200.
v4l2_format loopback_output_format() {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  f.fmt.pix.width = 1280;
  f.fmt.pix.height = 720;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  f.fmt.pix.bytesperline = 2560;
  f.fmt.pix.sizeimage = 1843200;
  f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  return f;
}

std::expected<int, std::string> open_loopback_output(const std::filesystem::path& path, const IoctlFn& ioctl_fn) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  v4l2_format f = loopback_output_format();
  const int r = ioctl_fn ? ioctl_fn(fd, VIDIOC_S_FMT, &f) : ::ioctl(fd, VIDIOC_S_FMT, &f);
  if (r < 0) {
    // close() may change errno, so the reason is kept before the descriptor is released.
    const int err = errno;
    ::close(fd);
    return std::unexpected(path.string() + ": format: " + std::strerror(err));
  }
  return fd;
}

// Codes and phrases are searched for anywhere in an upper-cased copy, so their case does not
// matter, while "noCamera" and "timeout" must be the whole message exactly. The first match wins:
// a text with both an access-denied code and "in use" counts as Privacy.
WebcamFailure classify_webcam_error(const std::string& message) {
  std::string up = message;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return up.find(w) != std::string::npos; });
  };
  if (has({"80070005", "ACCESSDENIED", "ACCESS IS DENIED"}))
    return {VcamState::Privacy, vcam_error(ErrorKind::Privacy)};
  if (message == "noCamera") return {VcamState::NoCamera, vcam_error(ErrorKind::NoCamera)};
  if (has({"C00D3704", "C00D3EA3", "C00D36B3", "IN USE", "BEING USED"}) || message == "timeout")
    return {VcamState::Error, in_use_error()};
  return {VcamState::Error, vcam_error(ErrorKind::TaskFailed)};
}

ProducerEnv system_producer_env() {
  ProducerEnv e;
  e.now = [] { return std::chrono::steady_clock::now(); };
  // now_ticks() counts units of 100 ns, so 10000 of them make one millisecond.
  e.wall_ms = [] { return static_cast<std::int64_t>(now_ticks() / 10000); };
  e.process_ms = [] { return vcam_clock_ms(); };
  e.probe = [] { return refresh_vcam_installed(); };
  e.find_device = [] { return find_loopback_camera(); };
  e.open_output = [](const std::filesystem::path& p) { return open_loopback_output(p); };
  e.open_webcam = [](const std::optional<std::string>& id) { return velmora::vcam::webcam_open(id); };
  e.stop_webcam = [](std::unique_ptr<WebcamHandle> h) { velmora::vcam::stop_webcam(std::move(h)); };
  return e;
}

Producer::Producer(std::shared_ptr<VcamShared> shared, ProducerEnv env)
    : shared_(std::move(shared)), env_(std::move(env)) {
  const SteadyTime now = env_.now();
  // Ten seconds back is more than the 3 s probe wait and the 5 s webcam wait, so the first step
  // can try both at once.
  last_probe_ = now - 10s;
  last_attempt_ = now - 10s;
  opened_at_ = now;
  loop_start_ = now;
  last_status_ = now;
  last_preview_ = now;
  placeholder_ = placeholder_frame();
}

Producer::~Producer() {
  drop_webcam();
  close_output();
}

void Producer::close_output() {
  if (output_) {
    ::close(output_->fd);
    output_.reset();
  }
}

void Producer::drop_webcam() {
  if (webcam_) env_.stop_webcam(std::move(webcam_));
  webcam_.reset();
}

// Looks for the device at most once per 3 s while no output is open. The time is noted before the
// probe, so each failing exit below waits as well; an output that breaks after a longer run is
// reopened on the next step.
void Producer::open_output_if_due(SteadyTime now) {
  if (output_ || now - last_probe_ <= 3s) return;
  last_probe_ = now;
  const BackendProbe probe = env_.probe();
  if (!probe.installed) {
    shared_->update_status([&](VcamStatus& s) {
      s.installed = false;
      s.state = probe.needs_approval ? VcamState::NeedsApproval : VcamState::NotInstalled;
    });
    return;
  }
  log()->info("[vcam] opening the output ({})", backend_log_name(probe.backend));
  const auto path = env_.find_device();
  if (!path) {
    shared_->update_status([&](VcamStatus& s) {
      s.installed = probe.installed;
      s.state = VcamState::Error;
      s.error = vcam_error(ErrorKind::Missing);
    });
    return;
  }
  auto fd = env_.open_output(*path);
  if (!fd) {
    log()->warn("[vcam] v4l2: {}", fd.error());
    shared_->update_status([&](VcamStatus& s) {
      s.installed = probe.installed;
      s.state = VcamState::Error;
      s.error = vcam_error(ErrorKind::TaskFailed);
    });
    return;
  }
  output_ = OutputDevice{*fd, 1280, 720, {}};
  log()->info("[vcam] output open");
  shared_->update_status([&](VcamStatus& s) {
    s.installed = true;
    s.backend = probe.backend;
    if (s.error && s.error->code == "missing") s.error.reset();
  });
}

void Producer::drop_webcam_pictures() {
  live_frame_.reset();
  delay_.clear();
  buffer_bytes_ = 0;
  delayed_frame_.reset();
}

void Producer::manage_webcam(SteadyTime now, bool enabled, Mode mode, const std::optional<std::string>& wanted) {
  if (!output_ || !enabled || mode != Mode::Webcam) {
    drop_webcam();
    drop_webcam_pictures();
    // Forgetting the attempt lets the next switch to webcam mode open at once, without the 5 s
    // wait.
    opened_camera_.reset();
    return;
  }
  // A webcam that gave up after its first picture stops at once, and nothing it
  // delivered is shown again: the error stands until another webcam's first
  // picture (a failure before the first picture is the watchdog's).
  if (webcam_ && webcam_->shared->failed.load() && webcam_->shared->frames.load() > 0) {
    log()->warn("[vcam] webcam: capture failed after {} pictures", webcam_->shared->frames.load());
    // opened_camera_ and last_attempt_ stay, so the tests below decide about the retry: after a
    // run of 20 s the same webcam is reopened in this very step, after one of 2 s it waits until 5
    // s have passed since the attempt.
    drop_webcam();
    drop_webcam_pictures();
    shared_->update_status([](VcamStatus& s) {
      s.state = VcamState::Error;
      s.error = vcam_error(ErrorKind::TaskFailed);
    });
  }
  if (webcam_ && opened_camera_ && *opened_camera_ == wanted && !webcam_->shared->failed.load()) return;
  // The same choice is tried again after more than 5 s, a different one immediately. An empty
  // inner value is a choice too, the default webcam, and differs from no attempt yet.
  if (opened_camera_ && *opened_camera_ == wanted && now - last_attempt_ <= 5s) return;

  // The webcam given up (another camera chosen, or a failure) takes its pictures
  // along: a camera that fails to open shows the placeholder, not the last one's.
  drop_webcam();
  drop_webcam_pictures();
  opened_camera_ = wanted;
  last_attempt_ = now;
  shared_->update_status([](VcamStatus& s) {
    // A standing error is left in place, otherwise each retry would make the status jump between
    // Error and Starting.
    if (!s.error) s.state = VcamState::Starting;
  });
  log()->info("[vcam] opening the webcam {}", wanted ? "Some(" + debug_quoted(*wanted) + ")" : std::string("None"));
  auto h = env_.open_webcam(wanted);
  if (h) {
    log()->info("[vcam] webcam open");
    // Opening can take a while, so the clock is read again: the 6 s that watch_webcam allows for a
    // first picture start here.
    opened_at_ = env_.now();
    webcam_ = std::move(*h);
    return;
  }
  log()->warn("[vcam] webcam: {}", h.error());
  const WebcamFailure f = classify_webcam_error(h.error());
  shared_->update_status([&](VcamStatus& s) {
    s.state = f.state;
    s.error = f.error;
  });
}

// Picks the picture by elapsed time and not by counting calls, so a slow step skips pictures
// instead of slowing the motion. At 25 fps, 2000 ms give picture 50, which in a loop of 40 is
// index 10. The scaled picture is reused until the index or the loop changes.
std::optional<Frame> Producer::loop_picture(const std::shared_ptr<AvatarLoop>& loop, SteadyTime now) {
  if (!loop) return std::nullopt;
  const bool changed = loop.get() != loop_ref_;
  if (changed) {
    loop_start_ = now;
    loop_ref_ = loop.get();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - loop_start_).count();
  const std::size_t n = std::max<std::size_t>(loop->count(), 1);
  const std::size_t index = static_cast<std::size_t>((elapsed * loop->fps) / 1000) % n;
  if (!loop_frame_ || changed || index != loop_index_) {
    if (changed) loop_frame_.reset();  // a picture of another loop never stands in
    if (auto f = loop->frame(index)) {
      loop_frame_ = scale_into_frame(*f, 1280, 720);
      loop_index_ = index;
    }
  }
  return loop_frame_;
}

// Moves the delay towards its target and returns the live picture or a delayed one. Without a new
// picture from the webcam the last one is returned again.
std::optional<Frame> Producer::webcam_picture() {
  const std::int64_t tick = env_.wall_ms();
  target_ = std::min<std::uint32_t>(shared_->delay_target_ms.load(), kMaxDelayMs);
  // Recording goes on while the delay shrinks to zero, since the pictures shown until then still
  // come from the buffer.
  const bool delaying = target_ > 0 || current_delay_ > 0.5;

  if (webcam_) {
    if (auto pic = take_latest_frame(*webcam_)) {
      if (delaying && (delay_.empty() || tick >= delay_.back().time + kDelayStepMs)) {
        Delayed d{tick, next_seq_++, {}};
        scale_into(*pic, kDelayWidth, kDelayHeight, d.frame);
        buffer_bytes_ += d.frame.data.size();
        delay_.push_back(std::move(d));
        // A 960 x 540 picture with four bytes per pixel takes 2073600 bytes, so 64 fit under the
        // cap. At 66 ms apart they span about 4.2 s, a little more than the largest delay.
        while (buffer_bytes_ > kDelayBufferCap) {
          buffer_bytes_ -= delay_.front().frame.data.size();
          delay_.pop_front();
        }
      }
      Frame live;
      scale_into(*pic, 1280, 720, live);
      live_frame_ = std::move(live);
    }
  }

  // The delay moves by 300 ms per second: 33 ms since the last call give 9.9 ms. While it grows,
  // the delayed pictures play at 0.7 of normal speed, and while it shrinks at 1.3. A clock set
  // back gives a step of 0.
  const double step =
      last_tick_ ? static_cast<double>(std::max<std::int64_t>(tick - *last_tick_, 0)) / 1000.0 * 300.0 : 0.0;
  last_tick_ = tick;
  const double target = target_;
  if (current_delay_ < target) current_delay_ = std::min(current_delay_ + step, target);
  else if (current_delay_ > target) current_delay_ = std::max(current_delay_ - step, target);

  if (target_ > 0 || current_delay_ > 0.5) {
    // The front becomes the newest picture not later than the cut. With a delay of 1000 at tick
    // 10000 the cut is 9000; of 8900, 8966 and 9032 the first goes and 8966 is shown. One entry
    // stays, so the oldest picture stands in while nothing is old enough.
    const std::int64_t cut = tick - static_cast<std::int64_t>(std::llround(current_delay_));
    while (delay_.size() >= 2 && delay_[1].time <= cut) {
      buffer_bytes_ -= delay_.front().frame.data.size();
      delay_.pop_front();
    }
    if (delay_.empty()) return live_frame_;
    // Enlarging is done once per buffered picture. Numbers go on counting after the buffer is
    // cleared, so an old enlarged picture is not taken for a new one.
    if (!delayed_frame_ || delayed_seq_ != delay_.front().seq) {
      Frame up;
      scale_into(delay_.front().frame, 1280, 720, up);
      delayed_frame_ = std::move(up);
      delayed_seq_ = delay_.front().seq;
    }
    return delayed_frame_;
  }
  current_delay_ = 0;
  delay_.clear();
  buffer_bytes_ = 0;
  return live_frame_;
}

void Producer::draw_patch(Frame& picture) {
  const std::int64_t wall = env_.wall_ms();
  std::optional<Patch> patch;
  shared_->patches.with([&](std::deque<Patch>& q) {
    std::erase_if(q, [&](const Patch& p) { return p.time < wall - 2000; });
    // The latest patch that is due; the others due before it go with it.
    auto due_end = std::stable_partition(q.begin(), q.end(), [&](const Patch& p) { return p.time <= wall; });
    if (due_end != q.begin()) {
      auto latest =
          std::max_element(q.begin(), due_end, [](const Patch& a, const Patch& b) { return a.time < b.time; });
      patch = std::move(*latest);
      q.erase(q.begin(), due_end);
    }
  });
  if (!patch || patch->rgba.size() < std::size_t{patch->width} * patch->height * 4) return;
  // The sides fade over an eighth of the width: for 80 pixels d is 10, so column 0 weighs 0,
  // column 5 weighs 0.5 and column 10 weighs 1, mirrored on the right.
  const std::int64_t d0 = patch->width / 8;
  const double d = d0 < 2 ? 1.0 : static_cast<double>(d0);
  for (std::uint32_t r = 0; r < patch->height; ++r) {
    const std::int64_t y = std::int64_t{patch->y} + r;
    if (y < 0 || y >= picture.height) continue;
    // The top half fades in and the lower edge stays hard: with 100 rows, row 25 weighs 0.5 and
    // rows from 50 on weigh 1.
    const double row_w = std::min(r / (patch->height * 0.5), 1.0);
    for (std::uint32_t c = 0; c < patch->width; ++c) {
      const std::int64_t x = std::int64_t{patch->x} + c;
      if (x < 0 || x >= picture.width) continue;
      const double col_w = std::min(std::min<double>(c, patch->width - 1 - c) / d, 1.0);
      const std::uint8_t* p = &patch->rgba[(std::size_t{r} * patch->width + c) * 4];
      const double alpha = p[3] / 255.0 * col_w * row_w;
      if (alpha <= 0) continue;
      std::uint8_t* o = &picture.data[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
      for (int k = 0; k < 3; ++k)
        o[k] = static_cast<std::uint8_t>(std::clamp(p[k] * alpha + o[k] * (1 - alpha) + 0.5, 0.0, 255.0));
    }
  }
}

void Producer::draw_overlay(Frame& picture) {
  const auto overlay = shared_->overlay.get();
  if (!overlay || overlay->rgba.size() < std::size_t{overlay->width} * overlay->height * 4) return;
  // The overlay keeps 24 pixels from the left and bottom edges: 100 rows start at 720 - 100 - 24 =
  // 596. The value is signed because a tall overlay starts above the picture, where its rows are
  // skipped.
  const std::int64_t top = std::int64_t{picture.height} - overlay->height - 24;
  for (std::uint32_t r = 0; r < overlay->height; ++r) {
    const std::int64_t y = top + r;
    if (y < 0 || y >= picture.height) continue;
    for (std::uint32_t c = 0; c < overlay->width; ++c) {
      const std::int64_t x = 24 + std::int64_t{c};
      if (x >= picture.width) break;
      const std::uint8_t* ov = &overlay->rgba[(std::size_t{r} * overlay->width + c) * 4];
      const unsigned a = ov[3];
      if (a == 0) continue;
      std::uint8_t* o = &picture.data[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) * 4];
      // Bytes 0 and 2 change places because the overlay and the picture store red and blue in
      // opposite order. Adding 127 rounds the division: 200 over 100 at alpha 128 gives 38427 /
      // 255 = 150.
      o[0] = static_cast<std::uint8_t>((o[0] * (255 - a) + ov[2] * a + 127) / 255);
      o[1] = static_cast<std::uint8_t>((o[1] * (255 - a) + ov[1] * a + 127) / 255);
      o[2] = static_cast<std::uint8_t>((o[2] * (255 - a) + ov[0] * a + 127) / 255);
    }
  }
}

void Producer::store_preview(const std::optional<Frame>& picture) {
  // Nothing to show and nothing shown: the empty preview stands as it is.
  if (!picture && preview_empty_) return;
  std::vector<std::uint8_t> preview;
  if (picture) preview_rgba(*picture, scratch_, preview);
  // The flag starts false, so the first call without a picture still stores an empty preview once.
  preview_empty_ = preview.empty();
  shared_->preview.set(std::move(preview));
}

void Producer::note_avatar_slots(std::uint64_t generation) {
  bool own = false, bank = false;
  shared_->own_avatar.with([&](std::shared_ptr<AvatarLoop>& o) {
    own = o != nullptr;
    bank = shared_->bank_avatar.get() != nullptr;  // own slot first, bank slot second
  });
  shared_->update_status([&](VcamStatus& s) {
    s.avatar_ready = own;
    s.bank_ready = bank;
  });
  // This number was loaded before the slots were read, so a change counted meanwhile differs from
  // it and brings another pass.
  seen_generation_ = generation;
}

void Producer::reprobe(SteadyTime now) {
  close_output();
  // Setting the time back lets open_output_if_due, called next in the same step, try at once.
  last_probe_ = now - 10s;
  const BackendProbe probe = env_.probe();
  shared_->update_status([&](VcamStatus& s) {
    s.installed = probe.installed;
    s.backend = probe.backend;
  });
}

// An avatar source whose slot is empty falls back to webcam mode. The shared pointers keep both
// loops alive for the whole step, even when a slot is replaced meanwhile.
Producer::Sources Producer::current_sources(const Prefs& prefs) {
  Sources src;
  shared_->own_avatar.with([&](std::shared_ptr<AvatarLoop>& o) {
    src.own = o;
    src.bank = shared_->bank_avatar.get();
  });
  if (prefs.source == Source::BankAvatar && src.bank) src.mode = Mode::Bank;
  else if (prefs.source == Source::OwnAvatar && src.own) src.mode = Mode::Own;
  return src;
}

void Producer::watch_webcam(SteadyTime now) {
  if (!webcam_ || webcam_->shared->frames.load() != 0) return;
  const bool failed = webcam_->shared->failed.load();
  if (!failed && now - opened_at_ <= 6s) return;
  const double secs = std::chrono::duration<double>(now - opened_at_).count();
  log()->warn("[vcam] webcam: no image after {}s (failed {})", secs, failed);
  shared_->update_status([](VcamStatus& s) {
    s.state = VcamState::Error;
    s.error = in_use_error();
  });
  drop_webcam();
  // The 5 s wait counts from the giving up. Counted from the opening it would already be over
  // after these 6 s, and the webcam would be reopened on the next step.
  last_attempt_ = now;
}

std::optional<Frame> Producer::bank_picture(const std::shared_ptr<AvatarLoop>& bank, SteadyTime now) {
  // The face client's newest picture whose time has come, while it is fresh;
  // the bank avatar's loop otherwise.
  const std::int64_t pnow = env_.process_ms();
  std::optional<TimedFrame> taken;
  shared_->face_frames.with([&](std::deque<TimedFrame>& q) {
    // Draining stops at the first picture not yet due, which relies on the queue being in time
    // order; the last one taken is the newest due.
    while (!q.empty() && q.front().time <= pnow) {
      taken = std::move(q.front());
      q.pop_front();
    }
  });
  if (taken) {
    face_frame_ = scale_into_frame(taken->frame, 1280, 720);
    face_time_ = taken->time;
  }
  // A face picture is held for up to 200 ms, which bridges short gaps. After that the loop takes
  // over at the place its own clock has reached.
  if (face_frame_ && pnow - face_time_ < 201) return face_frame_;
  face_frame_.reset();
  return loop_picture(bank, now);
}

std::optional<Frame> Producer::next_picture(const Sources& src, SteadyTime now) {
  switch (src.mode) {
    case Mode::Bank: return bank_picture(src.bank, now);
    case Mode::Own: face_frame_.reset(); return loop_picture(src.own, now);
    case Mode::Webcam: break;
  }
  return webcam_picture();
}

void Producer::write_picture(const std::optional<Frame>& picture) {
  if (!output_) return;
  std::optional<std::string> e;
  if (picture) {
    e = frame_to_yuyv(*output_, *picture);
  } else {
    // The placeholder never changes: it is converted once per output size and
    // the same bytes are written each time.
    if (placeholder_yuyv_.size() != std::size_t{output_->width} * output_->height * 2)
      frame_to_yuyv_bytes(placeholder_, output_->width, output_->height, placeholder_yuyv_);
    e = write_whole(output_->fd, placeholder_yuyv_);
  }
  if (e) {
    log()->warn("[vcam] push: {}", *e);
    // Closing is enough to recover: open_output_if_due looks for the device again, and step() asks
    // for the idle rate until then.
    close_output();
  } else {
    ++frames_written_;
  }
}

// The state changes in two cases: to Live with a current picture, and to Off when disabled. When
// enabled without a picture, the Starting or Error set elsewhere stays.
void Producer::report_status(SteadyTime now, bool live_picture, bool has_picture, bool enabled) {
  const double elapsed = std::chrono::duration<double>(now - last_status_).count();
  const auto fps = static_cast<std::uint32_t>(std::llround(frames_written_ / std::max(elapsed, 0.001)));
  last_status_ = now;
  const double delay = std::clamp(std::round(current_delay_), 0.0, 4294967295.0);
  const bool open = output_.has_value();
  shared_->update_status([&](VcamStatus& s) {
    s.delay_ms = static_cast<std::uint32_t>(delay);
    s.delay_target_ms = target_;
    s.in_use = false;
    if (has_picture) {
      s.fps = fps;
      if (open && s.installed && live_picture) {
        s.state = VcamState::Live;
        s.error.reset();
      }
    } else {
      s.fps = 0;
      if (open && s.installed && !enabled) {
        s.state = VcamState::Off;
        s.error.reset();
      }
    }
  });
  frames_written_ = 0;
}

// The order matters: a requested probe comes before the opening, the source is known before the
// webcam is managed, and the patch is drawn before the preview so that it shows there.
unsigned Producer::step() {
  const SteadyTime now = env_.now();
  const std::uint64_t generation = shared_->generation.load();
  const Prefs prefs = shared_->prefs.get();
  if (generation != seen_generation_) note_avatar_slots(generation);
  // Asked for after an installation.
  if (shared_->reprobe.exchange(false)) reprobe(now);
  open_output_if_due(now);

  const Sources src = current_sources(prefs);
  manage_webcam(now, prefs.enabled, src.mode, prefs.camera_id);
  watch_webcam(now);

  std::optional<Frame> picture;
  if (prefs.enabled && output_) picture = next_picture(src, now);
  // Read here as well so that the status shows the requested delay even while next_picture is not
  // called.
  if (src.mode == Mode::Webcam) target_ = std::min<std::uint32_t>(shared_->delay_target_ms.load(), kMaxDelayMs);
  if (picture) draw_patch(*picture);
  // The preview shows the picture without the overlay.
  if (now - last_preview_ >= 90ms) {
    last_preview_ = now;
    store_preview(picture);
  }
  if (picture) draw_overlay(*picture);
  write_picture(picture);
  // Live, and the error cleared, only with a picture the current source gave:
  // in webcam mode one of the webcam open now.
  const bool current = picture && (src.mode != Mode::Webcam || (webcam_ && webcam_->shared->frames.load() > 0));
  if (now - last_status_ >= 1s) report_status(now, current, picture.has_value(), prefs.enabled);

  return prefs.enabled && output_ ? 30 : 2;
}

void run_producer_loop(Producer& producer, const std::atomic<bool>& stop, const WakeObserver& woke) {
  using clock = std::chrono::steady_clock;
  SteadyTime deadline = clock::now();
  while (!stop.load()) {
    if (woke) woke(deadline, clock::now());
    const unsigned rate = producer.step();
    deadline += std::chrono::nanoseconds(std::int64_t{1000000 / rate} * 1000);
    const SteadyTime t = clock::now();
    // A late loop restarts its schedule from the present, so missed periods are not made up by a
    // burst of steps.
    if (t < deadline) std::this_thread::sleep_until(deadline);
    else deadline = t;
  }
}

void vcam_producer(std::shared_ptr<VcamShared> shared) {
  log()->info("[vcam] producer started");
  if (shared->stop.load()) return;
  // The producer lives on this stack, so leaving the loop runs its destructor, which stops the
  // webcam and closes the output before the function returns.
  Producer producer(shared, system_producer_env());
  run_producer_loop(producer, shared->stop);
}

}  // namespace velmora::vcam
