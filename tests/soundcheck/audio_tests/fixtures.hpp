#pragma once
// What the audio-test and calibration programs share: a device layer in
// memory whose outputs drain at once, an engine record in the slot as a
// running engine holds it, and the names of the process's threads.
#include "audio/fake_host.hpp"
#include "audio/stream/playback.hpp"
#include "engine/internal.hpp"
#include "support/app/recording_app.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace velmora::audio_tests::test {

using velmora::test::dev;
using velmora::test::FakeHost;
using velmora::test::FakeStream;

// An output stream that plays as fast as its callback fills buffers, on a
// thread of its own, until it is dropped; it keeps what it played.
class DrainingStream : public audio::AudioStream {
 public:
  DrainingStream(audio::OutputCallback cb, audio::StreamConfig cfg) : cb_(std::move(cb)), cfg_(cfg) {}
  ~DrainingStream() override {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  std::expected<void, std::string> play() override {
    t_ = std::thread([this] {
      std::vector<float> f(480 * cfg_.channels);
      std::vector<std::int16_t> i(480 * cfg_.channels);
      while (!stop_) {
        if (cfg_.format == audio::SampleFormat::F32) cb_(std::span<float>(f));
        else cb_(std::span<std::int16_t>(i));
        frames_ += 480;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    return {};
  }
  std::atomic<std::uint64_t> frames_{0};

 private:
  audio::OutputCallback cb_;
  audio::StreamConfig cfg_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

class DrainingHost : public FakeHost {
 public:
  std::atomic<int> outputs_opened{0};
  std::expected<audio::StreamPtr, std::string> build_output_stream(const audio::DevicePtr&,
                                                                   const audio::StreamConfig& c,
                                                                   audio::OutputCallback d,
                                                                   audio::ErrorCallback) override {
    if (build_error) return std::unexpected(*build_error);
    ++outputs_opened;
    return audio::StreamPtr(std::make_unique<DrainingStream>(std::move(d), c));
  }
};

// A host with one microphone and one output, both its defaults.
template <class Host = DrainingHost>
std::shared_ptr<Host> host_with(audio::StreamConfig mic = {1, 16000, audio::SampleFormat::I16}) {
  auto h = std::make_shared<Host>();
  h->default_in = dev("Built-in Mic", mic);
  h->default_out = dev("Headphones", {2, 48000, audio::SampleFormat::F32});
  h->inputs = std::vector<audio::DevicePtr>{h->default_in};
  h->outputs = std::vector<audio::DevicePtr>{h->default_out};
  return h;
}

// The records of a running engine that the tests pause and resume.
struct EngineRecord {
  engine::SlotRef slot;
  explicit EngineRecord(AppHandle& app) : slot(engine::engine_slot(app)) {
    auto e = std::make_unique<engine::RunningEngine>();
    e->mic_flags = std::make_shared<audio::CaptureFlags>();
    e->call_flags = std::make_shared<audio::CaptureFlags>();
    e->voice = audio::new_playback_queue();
    e->voice_gains = audio::new_output_gains(true, 1.0f, 1.0f);
    e->monitor = audio::new_playback_queue();
    std::lock_guard lock(slot->engine_mu);
    slot->engine = std::move(e);
  }
  ~EngineRecord() {
    std::lock_guard lock(slot->engine_mu);
    slot->engine.reset();
  }
  engine::RunningEngine& run() { return *slot->engine; }
  // (mic silenced, call silenced, voice enabled)
  std::tuple<bool, bool, bool> flags() {
    auto& e = run();
    return {e.mic_flags->paused.load(), e.call_flags->paused.load(), e.voice_gains->enabled.load()};
  }
};

// Names of this process's threads.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (auto* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string n;
      std::getline(f, n);
      out.push_back(n);
    }
    closedir(d);
  }
  return out;
}
inline int threads_named(const std::string& name) {
  auto n = thread_names();
  return static_cast<int>(std::count(n.begin(), n.end(), name));
}

}  // namespace velmora::audio_tests::test
