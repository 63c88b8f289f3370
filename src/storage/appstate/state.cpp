/*
 * Holds the shell's process-wide flags and the lookups of its managed records. Flags are atomics
 * read without a lock, while the records and the program's last bar move carry their own mutex,
 * which callers take themselves.
 */
#include "storage/appstate/state.hpp"

#include "base/common/json.hpp"

#include <chrono>
#include <cstdlib>
#include <typeinfo>

namespace velmora::app {

// Built on the first call and shared by reference, so a store by one caller is seen by the others;
// the accessors below work alike.
std::atomic<bool>& quit_requested() {
  static std::atomic<bool> f{false};
  return f;
}
std::atomic<bool>& app_ready() {
  static std::atomic<bool> f{false};
  return f;
}
std::atomic<bool>& call_shortcut_global() {
  static std::atomic<bool> f{false};
  return f;
}
std::atomic<bool>& bar_docked() {
  static std::atomic<bool> f{false};
  return f;
}

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LastProgramMove& last_program_move() {
  static LastProgramMove m;
  return m;
}

void note_bar_move(std::optional<std::pair<int, int>> position) {
  auto& m = last_program_move();
  // Time and position change under one lock, so a reader holding it never pairs a new time with an
  // old position. An empty position replaces a known one.
  std::lock_guard lock(m.mu);
  m.at_ms = steady_now_ms();
  m.position = position;
}

std::atomic<std::uint64_t>& captions_move_generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

ojson sala_link_to_json(const SalaLink& l) {
  ojson o;
  o["room"] = l.room;
  o["hear"] = l.hear;
  o["speak"] = l.speak;
  o["go"] = l.go;
  o["invalid"] = l.invalid;
  return o;
}

namespace {
// Start-up registers every record before anything looks one up; a missing one
// is a programming error.
template <class T>
std::shared_ptr<T> required(AppHandle& app) {
  auto s = app.try_state<T>();
  if (!s) {
    std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
    std::abort();
  }
  return s;
}
}  // namespace

std::shared_ptr<Phase> phase_state(AppHandle& app) { return required<Phase>(app); }
std::shared_ptr<DeepLinks> deep_links_state(AppHandle& app) { return required<DeepLinks>(app); }
std::shared_ptr<SalaLinks> sala_links_state(AppHandle& app) { return required<SalaLinks>(app); }
std::shared_ptr<BarMove> bar_move_state(AppHandle& app) { return required<BarMove>(app); }

void clear_bar_move(AppHandle& app) {
  // Looked up with try_state, not bar_move_state, which would abort the process when no BarMove is
  // registered.
  auto bm = app.try_state<BarMove>();
  if (!bm) return;
  std::lock_guard lock(bm->mu);
  bm->time_ms.reset();
  bm->x = bm->y = 0;
  bm->width = 0;
}

}  // namespace velmora::app
