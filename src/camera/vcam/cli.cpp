/*
 * Runs the program as a command-line camera tool: camera_cli picks one mode from the arguments,
 * and that mode prints its report and returns the exit status. The status and list modes query the
 * system and print JSON. The self-test starts a reader thread on a frame ring, then composes a
 * picture about every 33 ms, scales it, converts it if needed and writes it to the ring. Writer
 * and reader share the ring, a stop flag and a result slot, and the slot may be read only after
 * the reader is joined.
 */
#include "camera/vcam/cli.hpp"

#include "base/common/json.hpp"
#include "base/runtime/thread.hpp"
#include "camera/vcam/ring.hpp"
#include "camera/vcam/status.hpp"
#include "camera/vcam/ticks.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <thread>

namespace velmora::vcam {

namespace {

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// The argument after `option`, when there is one.
std::optional<std::string> after(const std::vector<std::string>& args, std::string_view option) {
  // Takes whatever argument comes next, even another option: for "--camera-test --webcam" it
  // returns "--webcam", which plain_number then rejects, so the length stays 5.
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

// A decimal unsigned number with an optional leading "+".
std::optional<std::uint64_t> plain_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for 64 bits becomes the largest value instead of none, so
  // camera_test_seconds clamps it to 120 rather than falling back to 5.
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int status_mode(const CliEnv& env, std::ostream& out) {
  const BackendProbe probe = refresh_vcam_installed(env.probe);
  ojson o = ojson::object();
  o["arch"] = "x64";
  o["backend"] = std::string(backend_json(probe.backend));
  o["bundledVersion"] = nullptr;
  o["installed"] = probe.installed;
  o["needsApproval"] = false;
  o["privacyDenied"] = false;
  o["supported"] = true;
  o["updateAvailable"] = false;
  o["version"] = nullptr;
  o["windowsBuild"] = 0;
  out << o.dump(2) << "\n";
  return probe.installed ? 0 : 1;
}

int list_mode(const std::vector<std::string>& args, const CliEnv& env, std::ostream& out) {
  const bool formats = has(args, "--formats");
  ojson list = ojson::array();
  auto devices = query_capture_devices(env.capture);
  if (devices) {
    for (const auto& d : *devices) {
      const bool own = is_own_camera(d.name);
      ojson e = ojson::object();
      if (formats && !own) {
        ojson f = ojson::array();
        FormatRequest any;
        any.kind = FormatRequest::Kind::Any;
        auto cam = Camera::open(env.capture, d.index, any);
        // A camera that cannot be opened or queried gets one "error: ..." text in its formats, and
        // the loop goes on to the next device.
        auto listed = cam ? (*cam)->compatible_formats()
                          : std::expected<std::vector<std::string>, std::string>(std::unexpected(cam.error()));
        if (listed)
          for (auto& s : *listed) f.push_back(s);
        else f.push_back("error: " + listed.error());
        e["formats"] = std::move(f);
      }
      e["id"] = d.index.text_form();
      e["name"] = d.name;
      e["own"] = own;
      list.push_back(std::move(e));
    }
  }
  out << list.dump(2) << "\n";
  return 0;
}

int test_mode(const std::vector<std::string>& args, const CliEnv& env, std::ostream& out) {
  using clock = std::chrono::steady_clock;
  const std::uint64_t seconds = camera_test_seconds(args);
  const auto webcam_id = after(args, "--webcam-id");
  const bool webcam_mode = has(args, "--webcam") || webcam_id.has_value();

  auto ring = std::make_shared<FrameRing>();
  if (auto r = init_ring(*ring); !r) {
    out << "heap ring " << r.error().name() << "\n";
    return 1;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::optional<std::expected<RingReadStats, RingError>>>();
  // The lambda copies the shared pointers, so the ring, the flag and the result slot live as long
  // as the thread uses them.
  auto spawned =
      runtime::spawn_thread("vcam-ring-read", [ring, stop, result] { *result = read_ring_frames(*ring, *stop); });
  if (!spawned) {
    out << "reader thread: " << spawned.error() << "\n";
    return 1;
  }
  runtime::NamedThread reader = std::move(*spawned);

  std::unique_ptr<WebcamHandle> webcam;
  // If opening fails, the run goes on with the test pattern, but webcam_frames stays 0 and the
  // exit status is 1.
  if (webcam_mode) {
    auto h = webcam_open(webcam_id, env.capture);
    if (h) webcam = std::move(*h);
    else out << "webcam: " << h.error() << "\n" << std::flush;
  }

  // Frame 0 of the pattern is sent until the first webcam picture arrives; after that the last
  // picture is repeated whenever no newer one has come.
  Frame source = test_pattern_frame(0);
  Frame scaled;
  std::vector<std::uint8_t> nv12;
  const auto start = clock::now();
  auto deadline = start;
  std::uint64_t n = 0, webcam_frames = 0;
  while (std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count() <
         static_cast<std::int64_t>(seconds)) {
    if (webcam) {
      if (auto pic = take_latest_frame(*webcam)) {
        scale_into(*pic, 1280, 720, source);
        ++webcam_frames;
      }
    } else {
      source = test_pattern_frame(n);
    }
    const auto t0 = clock::now();
    std::uint32_t tw = 1280, th = 720;
    const std::uint32_t cw = ring->u32(ring_off::consumer_width), ch = ring->u32(ring_off::consumer_height);
    const std::uint64_t beat = ring->u64(ring_off::consumer_beat);
    // The size in the ring's consumer fields is followed only while its beat is fresh and it fits
    // in 1280 x 720: 640 x 360 is used as it stands, while 1920 x 1080, or a beat more than
    // 14,999,999 ticks old, leaves 1280 x 720.
    if (cw != 0 && beat > 0 && now_ticks() - beat <= 14'999'999 && cw <= 1280 && ch <= 720) {
      tw = cw;
      th = ch;
    }
    scale_into(source, tw, th, scaled);
    const bool bgra = ring->u32(ring_off::consumer_fourcc) == kFourccBgra;
    if (!bgra) bgra_to_nv12(scaled, nv12);
    auto w = ring_write_frame(*ring, tw, th, bgra ? kFourccBgra : kFourccNv12,
                              bgra ? std::span<const std::uint8_t>(scaled.data) : std::span<const std::uint8_t>(nv12),
                              now_ticks());
    if (!w) {
      out << "push: " << w.error().name() << "\n" << std::flush;
      if (webcam) stop_webcam(std::move(webcam));
      stop->store(true);
      reader.join();  // it ends at its next pass, within one frame time
      return 1;
    }
    if (n % 30 == 0)
      out << fmt::format("frame {}: compose+NV12+ring {:.1f} ms", n,
                         std::chrono::duration<double, std::milli>(clock::now() - t0).count())
          << "\n"
          << std::flush;
    ++n;
    // The deadline advances from the start time, not from now, so a slow frame is made up: if
    // frame 0 takes 40 ms, the loop does not sleep at 33, frame 1 starts at 40 and the next wait
    // ends at 66.
    deadline += std::chrono::milliseconds(33);
    if (deadline > clock::now()) std::this_thread::sleep_until(deadline);
  }

  if (auto it = std::find(args.begin(), args.end(), "--save"); it != args.end() && std::next(it) != args.end()) {
    const std::string path = *std::next(it);
    const auto bytes = bmp_bytes(source);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (f) out << "saved " << path << "\n";
    else out << "save: " << std::strerror(errno) << "\n";
  }

  // Counts the pictures the capture thread stored, while webcam_frames counts those taken here; a
  // camera faster than this loop has untaken pictures replaced, so this count can be higher.
  const std::uint64_t webcam_decoded = webcam ? webcam->shared->frames.load() : 0;
  stop->store(true);
  reader.join();
  // A reader that ended on an invalid header counts as one bad size and no reads.
  RingReadStats stats{0, 0, 1};
  if (result->has_value() && (*result)->has_value()) stats = (*result)->value();

  const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
  const double fps = n / elapsed, webcam_fps = webcam_decoded / elapsed;
  const bool in_use = consumer_alive(*ring, now_ticks());
  out << fmt::format(
             R"({{"written":{},"read":{},"skipped":{},"badSizes":{},"fps":{:.1f},"webcamFrames":{},"webcamDecoded":{},"webcamFps":{:.1f},"inUse":{}}})",
             n, stats.read, stats.skipped, stats.bad_sizes, fps, webcam_frames, webcam_decoded, webcam_fps, in_use)
      << "\n"
      << std::flush;
  if (webcam) stop_webcam(std::move(webcam));
  // Passing needs at least one frame read, no bad size and, in webcam mode, at least one webcam
  // picture taken. Skipped frames are reported but do not fail the test.
  if (stats.read == 0 || stats.bad_sizes > 0 || (webcam_mode && webcam_frames == 0)) return 1;
  return 0;
}

}  // namespace

std::uint64_t camera_test_seconds(const std::vector<std::string>& args) {
  if (auto a = after(args, "--camera-test"))
    if (auto n = plain_number(*a)) return std::clamp<std::uint64_t>(*n, 1, 120);
  return 5;
}

Frame test_pattern_frame(std::uint64_t n) {
  static constexpr std::uint32_t kBars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  Frame f;
  f.width = 1280;
  f.height = 720;
  f.data.resize(1280 * 720 * 4);
  // The integer division maps 1280 columns to bars 0 to 6: x = 182 gives 1274 / 1280 = 0, x = 183
  // gives 1281 / 1280 = 1, and the last column, 1279, gives 6.
  for (std::uint32_t x = 0; x < 1280; ++x) put_pixel(f, x, 0, kBars[x * 7 / 1280]);
  for (std::uint32_t y = 1; y < 720; ++y) std::memcpy(&f.data[y * 1280 * 4], f.data.data(), 1280 * 4);
  // The white bar returns to the left edge every 160 frames (8 * 160 = 1280). The largest x0 is
  // 1272, so the bar's right edge never passes 1280.
  const std::int64_t x0 = static_cast<std::int64_t>((8 * n) % 1280);
  fill_rect(f, x0, 0, x0 + 8, 720);
  draw_rounded_square(f, 1190, 90, 120, 0x0B0B0F);
  return f;
}

std::vector<std::uint8_t> bmp_bytes(const Frame& f) {
  const auto len = static_cast<std::uint32_t>(f.data.size());
  const std::int32_t width = static_cast<std::int32_t>(f.width);
  // The height comes from the byte count, not from f.height, so the header agrees with the pixels
  // that follow. The max keeps a frame of width 0 from dividing by zero.
  const std::int32_t height = static_cast<std::int32_t>((len / 4) / std::max<std::uint32_t>(f.width, 1));
  std::vector<std::uint8_t> b;
  b.reserve(54 + len);
  auto u16 = [&](std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  // A 14-byte file header and a 40-byte info header, written in field order and little-endian
  // whatever the host; pixels therefore start at byte 54. A 1280 x 720 frame has 3,686,400 pixel
  // bytes and makes a file of 3,686,454.
  b.push_back('B');
  b.push_back('M');
  u32(54 + len);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(-height));  // rows top to bottom
  u16(1);
  u16(32);
  u32(0);
  u32(len);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}

bool camera_cli_applies(const std::vector<std::string>& args) {
  // These are the options camera_cli tests for; a mode added to only one of the two functions
  // would make them disagree.
  for (const char* o : {"--install-camera", "--uninstall-camera", "--camera-status", "--camera-list", "--camera-test"})
    if (has(args, o)) return true;
  return false;
}

std::optional<int> camera_cli(const std::vector<std::string>& args, const CliEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  if (has(args, "--install-camera")) {
    int status = 600;
    // "--install-driver" takes precedence: with it the microphone installer is not run. Otherwise
    // the installer's result is added to 600.
    if (has(args, "--install-driver")) status = 625;
    else if (has(args, "--install-virtual-mic") && env.install_virtual_mic) status += env.install_virtual_mic();
    out << fmt::format("camera {} {}", "unsupported", vcam_error_code(static_cast<unsigned>(ErrorKind::Unsupported)))
        << "\n"
        << std::flush;
    return status;
  }
  if (has(args, "--uninstall-camera")) {
    out << fmt::format("{} {}", "unsupported", vcam_error_code(static_cast<unsigned>(ErrorKind::Unsupported))) << "\n"
        << std::flush;
    return 35;
  }
  if (has(args, "--camera-status")) return status_mode(env, out);
  if (has(args, "--camera-list")) return list_mode(args, env, out);
  if (has(args, "--camera-test")) return test_mode(args, env, out);
  return std::nullopt;
}

}  // namespace velmora::vcam
