// Cost per 720p frame of the camera's pixel operations, each beside the plain
// libyuv call it rests on in the same run: the difference is our own part (the
// crop arithmetic, checks, the frame's allocation where the operation returns a
// new frame, and where the baseline does the same). Read the pairs as ratios:
// the goal is at most 1.1. The BT.709 NV12 of the frame ring is ours (this
// libyuv has no BT.709 RGB to YUV); its pair is libyuv's BT.601 NV12, the same
// work per pixel.
#include "camera/vcam/frame.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <libyuv.h>

namespace {

using velmora::vcam::Frame;

// A busy picture (so JPEG and scaling do real work): gradients with a pattern.
Frame busy(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3 + y);
      p[1] = static_cast<std::uint8_t>((x ^ y) * 5);
      p[2] = static_cast<std::uint8_t>(y * 2 + (x >> 3));
      p[3] = 255;
    }
  return f;
}

std::vector<std::uint8_t> jpeg_of(const Frame& f) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(h, f.data.data(), static_cast<int>(f.width), 0, static_cast<int>(f.height), TJPF_BGRA, &out, &size,
              TJSAMP_422, 85, 0);
  std::vector<std::uint8_t> v(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return v;
}

// The producer's common scalings: a VGA webcam to the output, the output to the
// delay buffer's size and to the preview.
struct ScaleCase {
  std::uint32_t sw, sh, tw, th;
};
const ScaleCase kScales[] = {{640, 480, 1280, 720}, {1280, 720, 960, 540}, {1280, 720, 320, 180}};

void BM_Scale(benchmark::State& state) {
  const auto c = kScales[state.range(0)];
  const Frame src = busy(c.sw, c.sh);
  Frame out;
  for (auto _ : state) {
    velmora::vcam::scale_into(src, c.tw, c.th, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetLabel(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.tw) + "x" +
                 std::to_string(c.th));
}
BENCHMARK(BM_Scale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_YuyvOut(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    velmora::vcam::frame_to_yuyv_bytes(src, 1280, 720, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_YuyvOut)->Unit(benchmark::kMillisecond);

void BM_YuyvIn(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> yuyv;
  velmora::vcam::frame_to_yuyv_bytes(src, 1280, 720, yuyv);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::vcam::camera_frame_to_frame("YUYV", yuyv, 1280, 720));
}
BENCHMARK(BM_YuyvIn)->Unit(benchmark::kMillisecond);

void BM_Nv12Out(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    velmora::vcam::bgra_to_nv12(src, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Nv12Out)->Unit(benchmark::kMillisecond);

void BM_Nv12In(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> nv12;
  velmora::vcam::bgra_to_nv12(src, nv12);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::vcam::camera_frame_to_frame("NV12", nv12, 1280, 720));
}
BENCHMARK(BM_Nv12In)->Unit(benchmark::kMillisecond);

void BM_MjpegDecode(benchmark::State& state) {
  const auto jpeg = jpeg_of(busy(1280, 720));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::vcam::decode_jpeg_frame(jpeg));
  state.SetLabel(std::to_string(jpeg.size() / 1024) + " KiB");
}
BENCHMARK(BM_MjpegDecode)->Unit(benchmark::kMillisecond);

void BM_LibyuvScale(benchmark::State& state) {
  const auto c = kScales[state.range(0)];
  const Frame src = busy(c.sw, c.sh);
  // The same cover rule: crop the source to the target's aspect, then scale.
  const float scale = std::max(float(c.th) / float(c.sh), float(c.tw) / float(c.sw));
  const int cw = static_cast<int>(float(c.tw) / scale), ch = static_cast<int>(float(c.th) / scale);
  const int ox = (static_cast<int>(c.sw) - cw) / 2, oy = (static_cast<int>(c.sh) - ch) / 2;
  // Our scaling reuses its target between calls; so does this.
  std::vector<std::uint8_t> dst(std::size_t{c.tw} * c.th * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(src.data.data() + (std::size_t(oy) * c.sw + ox) * 4, static_cast<int>(c.sw) * 4, cw, ch,
                      dst.data(), static_cast<int>(c.tw) * 4, static_cast<int>(c.tw), static_cast<int>(c.th),
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.tw) + "x" +
                 std::to_string(c.th));
}
BENCHMARK(BM_LibyuvScale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LibyuvYuyvOut(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> out(1280 * 720 * 2);
  for (auto _ : state) {
    libyuv::ARGBToYUY2(src.data.data(), 1280 * 4, out.data(), 1280 * 2, 1280, 720);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvYuyvOut)->Unit(benchmark::kMillisecond);

void BM_LibyuvYuyvIn(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> yuyv;
  velmora::vcam::frame_to_yuyv_bytes(src, 1280, 720, yuyv);
  // Our conversion returns a new frame each call; this allocates one too.
  for (auto _ : state) {
    std::vector<std::uint8_t> out(1280 * 720 * 4);
    libyuv::YUY2ToARGB(yuyv.data(), 1280 * 2, out.data(), 1280 * 4, 1280, 720);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvYuyvIn)->Unit(benchmark::kMillisecond);

void BM_LibyuvNv12Out(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> out(1280 * 720 * 3 / 2);
  for (auto _ : state) {
    libyuv::ARGBToNV12(src.data.data(), 1280 * 4, out.data(), 1280, out.data() + 1280 * 720, 1280, 1280, 720);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvNv12Out)->Unit(benchmark::kMillisecond);

void BM_LibyuvNv12In(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> nv12;
  velmora::vcam::bgra_to_nv12(src, nv12);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(1280 * 720 * 4);
    libyuv::NV12ToARGB(nv12.data(), 1280, nv12.data() + 1280 * 720, 1280, out.data(), 1280 * 4, 1280, 720);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvNv12In)->Unit(benchmark::kMillisecond);

void BM_LibyuvMjpegDecode(benchmark::State& state) {
  const auto jpeg = jpeg_of(busy(1280, 720));
  for (auto _ : state) {
    std::vector<std::uint8_t> out(1280 * 720 * 4);
    libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), out.data(), 1280 * 4, 1280, 720, 1280, 720);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvMjpegDecode)->Unit(benchmark::kMillisecond);

// The preview: the output picture to 320 x 180, mirrored, in R, G, B, A order.
void BM_Preview(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  Frame scratch;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    velmora::vcam::preview_rgba(src, scratch, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond);

void BM_LibyuvPreview(benchmark::State& state) {
  const Frame src = busy(1280, 720);
  std::vector<std::uint8_t> a(320 * 180 * 4), b(320 * 180 * 4), c(320 * 180 * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(src.data.data(), 1280 * 4, 1280, 720, a.data(), 320 * 4, 320, 180, libyuv::kFilterBilinear);
    libyuv::ARGBMirror(a.data(), 320 * 4, b.data(), 320 * 4, 320, 180);
    libyuv::ARGBToABGR(b.data(), 320 * 4, c.data(), 320 * 4, 320, 180);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_LibyuvPreview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
