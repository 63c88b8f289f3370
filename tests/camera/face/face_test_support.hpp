#pragma once
// A face client on a clock the test moves by hand, with a recording item sink
// and two voice queues standing in for the run's voice and monitor queues.
#include "camera/face/face_client.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::test {

struct RecordedItems {
  std::mutex mu;
  std::vector<face::FaceLaneItem> items;

  face::FaceItemSink sink() {
    return [this](std::vector<face::FaceLaneItem>&& batch) {
      std::lock_guard lock(mu);
      for (auto& i : batch) items.push_back(std::move(i));
    };
  }
  std::vector<face::FaceLaneItem> take() {
    std::lock_guard lock(mu);
    return std::exchange(items, {});
  }
};

struct FaceRig {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::pair<face::FaceState, face::FaceVideo>> reports;  // read it only while no task runs
  std::mutex reports_mu;
  std::shared_ptr<face::FaceClient> client;
  RecordedItems sent;
  audio::QueuePtr voice = audio::new_playback_queue();
  audio::QueuePtr monitor = audio::new_playback_queue();

  FaceRig() {
    auto t = now;
    client = std::make_shared<face::FaceClient>([t] { return t->load(); },
                                                [this](face::FaceState s, face::FaceVideo v) {
                                                  std::lock_guard lock(reports_mu);
                                                  reports.push_back({s, v});
                                                });
    client->set_sinks({voice, monitor});
  }
  std::pair<face::FaceState, face::FaceVideo> last_report() {
    std::lock_guard lock(reports_mu);
    return reports.empty() ? std::pair{face::FaceState::Off, face::FaceVideo::Ok} : reports.back();
  }
  void live(face::FaceReady r = {}) { client->go_live(r, sent.sink()); }
  void at(std::uint64_t ms) { now->store(ms); }

  // Bytes of `n` samples all equal to v (little-endian).
  static std::vector<std::uint8_t> pcm(std::size_t n, std::int16_t v) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < n; ++i) {
      auto u = static_cast<std::uint16_t>(v);
      b.push_back(static_cast<std::uint8_t>(u & 0xFF));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
  }
  static std::vector<std::int16_t> drain(audio::PlaybackQueue& q) {
    std::lock_guard lock(q.mu);
    std::vector<std::int16_t> out;
    q.samples.take_all(out);
    return out;
  }
};

}  // namespace velmora::test
