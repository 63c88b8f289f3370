#pragma once
// Managed records and process-wide flags of the application shell.
#include "base/common/app_handle.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app {

// Process-wide flags (atomic, no lock).
std::atomic<bool>& quit_requested();
std::atomic<bool>& app_ready();             // true while Phase is "ready"
std::atomic<bool>& call_shortcut_global();  // "Ctrl+Alt+L" is registered system-wide
std::atomic<bool>& bar_docked();            // the dock logic holds the bar against another window

// The views' phase: "loading" until they report another one.
struct Phase {
  std::string get() const {
    std::lock_guard lock(mu);
    return value;
  }
  // Stores the phase and keeps app_ready in step with it.
  void set(std::string v) {
    std::lock_guard lock(mu);
    value = std::move(v);
    app_ready().store(value == "ready");
  }
  mutable std::mutex mu;
  std::string value = "loading";
};

// One parsed room link.
struct SalaLink {
  std::string room, hear, speak;
  bool go = false;
  bool invalid = false;
  bool operator==(const SalaLink&) const = default;
};
ojson sala_link_to_json(const SalaLink& l);

// Sign-in callback links waiting for the views (texts beginning "velmora://",
// at most 4096 bytes, no duplicates).
struct DeepLinks {
  mutable std::mutex mu;
  std::vector<std::string> links;
};

// Room links waiting for the views: the five newest, no duplicates.
struct SalaLinks {
  mutable std::mutex mu;
  std::vector<SalaLink> links;
};

// The latest user move of the bar (physical pixels).
struct BarMove {
  mutable std::mutex mu;
  std::optional<std::int64_t> time_ms;  // steady clock, milliseconds
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0;
};

// Forgets the user's latest move of the bar (under its own lock); nothing
// when no BarMove is registered.
void clear_bar_move(AppHandle& app);

// The program's own last move of the bar: moves reported shortly after it are
// not the user's. Times are steady-clock milliseconds.
struct LastProgramMove {
  std::mutex mu;
  std::optional<std::int64_t> at_ms;
  std::optional<std::pair<int, int>> position;
};
LastProgramMove& last_program_move();
// Records a move of the bar by the program (optionally to a known position).
void note_bar_move(std::optional<std::pair<int, int>> position);
// Steady-clock milliseconds, the time base of BarMove and LastProgramMove.
std::int64_t steady_now_ms();

// Incremented on every move or resize of "captions".
std::atomic<std::uint64_t>& captions_move_generation();

// Lookups of the records start-up registered (never null after start-up).
std::shared_ptr<Phase> phase_state(AppHandle& app);
std::shared_ptr<DeepLinks> deep_links_state(AppHandle& app);
std::shared_ptr<SalaLinks> sala_links_state(AppHandle& app);
std::shared_ptr<BarMove> bar_move_state(AppHandle& app);

}  // namespace velmora::app
