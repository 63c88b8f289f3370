// The call reader on the sound server client's thread: parec's pipe is read in
// the client's turns, whatever has come by then, and every sample reaches the
// "in" lane in order, in whole chunks, however parec's writes fall. The client
// here has no server; its thread turns for the pipe alone.
#include "audio/devices/routing.hpp"
#include "audio/pulse/client.hpp"
#include "support/eventually.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora::audio;
using namespace std::chrono_literals;
namespace pulse = velmora::pulse;

namespace {

// A pipe standing in for parec's, its read end as the capture opens it.
struct CallPipeRig {
  int rd = -1, wr = -1;
  std::shared_ptr<pulse::Client> client = pulse::Client::create("unix:/nonexistent/velmora/native");
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  LaneReceiver rx;
  pulse::ReadWatch watch;

  CallPipeRig() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    rd = fds[0];
    wr = fds[1];
    ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) | O_NONBLOCK);
    auto [tx, r] = lane_channel();
    rx = std::move(r);
    // The sink holds the lane's only sender: the lane ends with the reader.
    CaptureSink sink = make_capture_sink(
        LaneCapture{{}, std::move(tx), std::make_shared<CaptureFlags>(), std::make_shared<CaptureStats>(), nullptr});
    watch = watch_call_pipe(*client, rd, std::move(sink), lost);
  }
  ~CallPipeRig() {
    watch.reset();
    if (wr >= 0) ::close(wr);
    if (rd >= 0) ::close(rd);
  }
  void write_bytes(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(wr, p, n);
      ASSERT_GT(w, 0) << std::strerror(errno);
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void close_writer() {
    ::close(wr);
    wr = -1;
  }
  // Chunks until `samples` have come (or the lane waited 5 s for the next).
  std::vector<int16_t> receive(size_t samples, size_t& odd_chunks) {
    std::vector<int16_t> got;
    while (got.size() < samples) {
      auto c = rx.recv_until(velmora::runtime::Clock::now() + 5s);
      if (!c) break;
      odd_chunks += c->size() != kChunkSamples;
      got.insert(got.end(), c->begin(), c->end());
    }
    return got;
  }
};

std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(static_cast<uint16_t>(i * 7 + 3));
  return s;
}

TEST(CallPipe, EverySampleReachesTheLaneInWholeChunks) {
  // Writes as parec's may fall between two turns: a lone byte (half a sample),
  // odd sizes, a chunk and a byte, and bursts larger than one read.
  const std::vector<size_t> pieces = {1, 639, 641, 333, 9001, 640, 20000, 7, 1280, 4096, 4097, 2, 50000, 3};
  size_t total = 0;
  for (size_t p : pieces) total += p;
  ASSERT_EQ(total % 2, 0u);
  const std::vector<int16_t> sent = ramp(total / 2);
  std::vector<uint8_t> bytes(total);
  std::memcpy(bytes.data(), sent.data(), total);

  CallPipeRig rig;
  ASSERT_GE(rig.wr, 0);
  size_t at = 0;
  for (size_t p : pieces) {
    rig.write_bytes(bytes.data() + at, p);
    at += p;
    // Some pieces land in one turn, some in the next.
    std::this_thread::sleep_for(at % 3 == 0 ? 0ms : 7ms);
  }
  const size_t whole = sent.size() / kChunkSamples * kChunkSamples;
  size_t odd = 0;
  std::vector<int16_t> got = rig.receive(whole, odd);
  EXPECT_EQ(odd, 0u);
  ASSERT_EQ(got.size(), whole);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "a sample was lost, doubled or reordered";
  EXPECT_FALSE(rig.lost->load());

  // parec ending on its own is a loss the audio thread hears of.
  rig.close_writer();
  EXPECT_TRUE(velmora::test::eventually([&] { return rig.lost->load(); }));
  EXPECT_EQ(rig.rx.try_recv(), std::nullopt) << "the unfinished chunk waits";
}

TEST(CallPipe, AnEndedWatchReadsNothingMoreAndIsNoLoss) {
  CallPipeRig rig;
  ASSERT_GE(rig.wr, 0);
  const std::vector<int16_t> chunk = ramp(kChunkSamples);
  rig.write_bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2);
  size_t odd = 0;
  EXPECT_EQ(rig.receive(kChunkSamples, odd), chunk);

  // Once the watch is gone its reader is too (the lane's sender with it), so no
  // read can run any more: parec killed on purpose then is no loss.
  rig.watch.reset();
  EXPECT_EQ(rig.rx.status(), velmora::runtime::RecvStatus::Closed);
  rig.write_bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2);
  rig.close_writer();
  EXPECT_FALSE(rig.lost->load());
}

// A watch whose descriptor ended leaves the client's loop: a pipe whose writer
// is gone reports its hang-up to every wait, and a loop still polling it would
// turn without rest (its real-time thread is then ended by its CPU-time limit).
TEST(CallPipe, AWatchThatEndedLeavesTheLoop) {
  auto client = pulse::Client::create("unix:/nonexistent/velmora/native");
  struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
      if (::pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
      for (int f : fd)
        if (f >= 0) ::close(f);
    }
  } ended, live;
  ASSERT_GE(ended.fd[0], 0);
  ASSERT_GE(live.fd[0], 0);
  auto drain = [](int fd) {
    char b[64];
    for (;;) {
      const ssize_t n = ::read(fd, b, sizeof b);
      if (n > 0) continue;
      return !(n == 0);  // false at the end of the pipe
    }
  };
  std::atomic<int> ended_calls{0}, live_calls{0};
  pulse::ReadWatch a = client->watch_readable(ended.fd[0], [&] {
    ++ended_calls;
    return drain(ended.fd[0]);
  });
  pulse::ReadWatch b = client->watch_readable(live.fd[0], [&] {
    ++live_calls;
    return drain(live.fd[0]);
  });
  ::close(ended.fd[1]);
  ended.fd[1] = -1;
  ASSERT_TRUE(velmora::test::eventually([&] { return ended_calls.load() == 1; }));
  // Five more turns of the loop, each for a byte on the other pipe.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(::write(live.fd[1], "x", 1), 1);
    ASSERT_TRUE(velmora::test::eventually([&] { return live_calls.load() >= i; }));
  }
  EXPECT_EQ(ended_calls.load(), 1);
}

}  // namespace
