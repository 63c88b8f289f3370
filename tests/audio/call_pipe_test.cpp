// The call reader on the sound server client's thread: parec's pipe is read in
// the client's turns, whatever has come by then, and every sample reaches the
// "in" lane in order, in whole chunks, however parec's writes fall. The client
// here has no server; its thread turns for the pipe alone.
#include "audio/stream/routing.hpp"
#include "audio/pulse/client.hpp"
#include "support/eventually.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

  // With `hold`, the reader's chunks go through it, as while a microphone runs.
  explicit CallPipeRig(std::shared_ptr<ChunkHold> hold = nullptr) {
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
    sink.hold = std::move(hold);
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

std::vector<int16_t> call_ramp(size_t n) {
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
  const std::vector<int16_t> sent = call_ramp(total / 2);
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
  const std::vector<int16_t> chunk = call_ramp(kChunkSamples);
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

// The call's chunks held for the microphone's processing thread: while that
// thread takes after its blocks they leave with it; while it stalls (attached,
// taking nothing), is gone (closed, or its reopen failed) or comes back, the
// call lane flows as before, and through all of it every sample arrives once,
// in order, in whole chunks. The lane ends with the reader, never held open
// by the hold.
TEST(CallPipe, ChunksHeldForTheMicrophoneArriveOnceInOrderWhateverItsThreadDoes) {
  auto hold = std::make_shared<ChunkHold>();
  CallPipeRig rig(hold);
  ASSERT_GE(rig.wr, 0);
  // The microphone's thread: takes after each of its "blocks" (every 2 ms)
  // while `taking`.
  std::atomic<bool> taking{false}, done{false};
  std::thread mic([&] {
    while (!done) {
      if (taking) hold->take();
      std::this_thread::sleep_for(2ms);
    }
  });
  // Ten chunks a phase, written in uneven pieces; the audio thread's pass
  // (every 500 ms in the application) runs while the test waits.
  const std::vector<int16_t> sent = call_ramp(kChunkSamples * 10 * 5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(sent.data());
  const size_t phase_bytes = kChunkSamples * 10 * 2;
  std::vector<int16_t> got;
  size_t odd = 0, phase = 0;
  auto run_phase = [&] {
    const size_t from = phase++ * phase_bytes;
    for (size_t at = 0; at < phase_bytes;) {
      const size_t n = std::min<size_t>(at % 3 == 0 ? 500 : 900, phase_bytes - at);
      rig.write_bytes(bytes + from + at, n);
      at += n;
      std::this_thread::sleep_for(5ms);
    }
    const size_t want = (from + phase_bytes) / 2;
    return velmora::test::eventually([&] {
      hold->pass();
      while (auto c = rig.rx.try_recv()) {
        odd += c->size() != kChunkSamples;
        got.insert(got.end(), c->begin(), c->end());
      }
      return got.size() >= want;
    });
  };

  hold->attach_taker();
  taking = true;
  ASSERT_TRUE(run_phase()) << "taken by the microphone's thread";
  const uint64_t carried = hold->carried();
  EXPECT_GT(carried, 0u) << "the hand-over is in use";
  taking = false;
  ASSERT_TRUE(run_phase()) << "the microphone's thread stalls";
  hold->detach_taker();
  ASSERT_TRUE(run_phase()) << "the microphone is closed";
  hold->attach_taker();
  ASSERT_TRUE(run_phase()) << "reopened, its first block not yet there";
  taking = true;
  ASSERT_TRUE(run_phase()) << "taken again";
  EXPECT_GT(hold->carried(), carried) << "taken again after the reopen";
  done = true;
  mic.join();

  EXPECT_EQ(odd, 0u);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "a sample was lost, doubled or reordered";
  rig.watch.reset();
  EXPECT_EQ(rig.rx.status(), velmora::runtime::RecvStatus::Closed) << "the lane ends with the reader";
  hold->detach_taker();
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

// The microphone's thread sends the call's chunks it takes outside the hold's
// lock: the send wakes whoever waits on the lane (the run-time worker), and
// the call reader, on the sound server client's real-time thread, must not
// wait on that. A chunk the reader hands over meanwhile follows in order.
TEST(CallPipe, TheReaderNeverWaitsOnTheMicrophonesSend) {
  auto [tx, rx] = lane_channel();
  ChunkHold hold;
  hold.attach_giver(tx, nullptr);
  hold.attach_taker();
  AudioChunk first(kChunkSamples, 1);
  ASSERT_TRUE(hold.offer(first));

  // The lane's waiter is woken on the sending thread, inside the send: there
  // the reader hands over its next chunk from its own thread.
  std::mutex mu;
  std::condition_variable cv;
  bool offered = false, kept = false, offered_during_send = false;
  std::thread reader;
  auto woken = std::make_shared<velmora::runtime::Waiter>([&](bool) {
    reader = std::thread([&] {
      AudioChunk next(kChunkSamples, 2);
      const bool k = hold.offer(next);
      std::lock_guard lock(mu);
      kept = k;
      offered = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    offered_during_send = cv.wait_for(lock, 10s, [&] { return offered; });
  });
  const auto point = rx.wait_point();
  std::uint64_t seen;
  {
    std::lock_guard lock(point.signal->mutex());
    seen = point.signal->version();
  }
  point.signal->add(woken, seen);

  hold.take();
  reader.join();
  EXPECT_TRUE(offered_during_send) << "the reader waited for the microphone's send";
  EXPECT_TRUE(kept) << "held for the send under way, not sent past it";
  std::vector<int16_t> order;
  while (auto c = rx.try_recv()) order.push_back(c->front());
  EXPECT_EQ(order, (std::vector<int16_t>{1, 2}));
  hold.detach_taker();
  hold.detach_giver();
}
