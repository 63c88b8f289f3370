#pragma once
// One engine run's push-to-talk as the engine builds it: the microphone's
// capture flags, the event channel and the state published in the slot.
#include "audio/stream/capture.hpp"
#include "engine/ptt.hpp"
#include "audio/contract/events.hpp"
#include "storage/settings/settings.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::hotkeys::test {

struct PttRun {
  audio::CaptureFlagsHandle mic = std::make_shared<audio::CaptureFlags>();
  std::optional<audio::EventReceiver> rx;
  engine::PttPtr state;

  PttRun(std::vector<std::string> keys, std::string mode = "hold", std::uint32_t release_ms = 800) {
    Settings s;
    s.activation = "ptt";
    s.pttKeys = std::move(keys);
    s.pttMode = std::move(mode);
    s.pttReleaseMs = release_ms;
    auto [tx, r] = audio::event_channel();
    rx.emplace(std::move(r));
    state = engine::build_ptt_state(s, mic, std::move(tx));
  }
  ~PttRun() { engine::clear_ptt_state(); }

  // The push-to-talk events sent since the last call.
  std::vector<audio::ev::Ptt> take_events() {
    std::vector<audio::ev::Ptt> out;
    while (auto e = rx->try_recv())
      if (auto* p = std::get_if<audio::ev::Ptt>(&*e)) out.push_back(*p);
    return out;
  }
  std::vector<bool> take_latched() {
    std::vector<bool> out;
    for (const auto& e : take_events()) out.push_back(e.latched);
    return out;
  }

  // Whether the capture passes the microphone now, by its own rule.
  bool gate_open() const { return !audio::ptt_idle(*mic, wall_ms()); }

  static std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
};

}  // namespace velmora::hotkeys::test
