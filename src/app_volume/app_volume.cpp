/*
 * Starts and stops the call ducking's worker thread, and consumes a saved list of lowered volumes.
 * A usable key moves the generation and starts a detached worker unless the busy flag shows one;
 * the worker goes round again only when the generation moved under it. Callers and worker share
 * just three atomics, and the order in which they are touched matters.
 */
#include "app_volume/app_volume.hpp"

#include "engine/engine.hpp"
#include "logfile/log.hpp"
#include "rt/thread.hpp"
#include "settings/store.hpp"


#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::app_volume {

std::atomic<uint64_t> duck_generation{0};
std::atomic<bool> duck_stop{false};
std::atomic<bool> duck_busy{false};

namespace {

// Length of the Unicode white-space character at i, 0 when there is none.
size_t space_len(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto is = [&](std::string_view seq) { return s.compare(i, seq.size(), seq) == 0; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
    return 3;
  if (is("\xE2\x80") && i + 2 < s.size()) {
    const unsigned char t = static_cast<unsigned char>(s[i + 2]);
    // Third bytes 0x80 to 0x8A are U+2000 to U+200A; U+200B, ending in 0x8B, does not count as
    // white space.
    if (t >= 0x80 && t <= 0x8A) return 3;
  }
  return 0;
}

// A key is usable when it is not blank and at most 300 bytes long.
bool usable_key(const std::optional<std::string>& key) {
  if (!key || key->size() > 300) return false;
  size_t i = 0;
  while (i < key->size()) {
    const size_t n = space_len(*key, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

bool start_named_detached(const char* name, void (*body)()) {
  try {
    std::thread t([name, body] {
      rt::set_current_thread_name(name);
      body();
    });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

json set_call_duck(const std::optional<std::string>& key, const std::function<bool()>& has_duck_target) {
  if (usable_key(key)) {
    // Cleared before the generation moves, so a worker that notices the new generation does not
    // quit on an old stop.
    duck_stop.store(false);
    duck_generation.fetch_add(1);
    if (duck_busy.exchange(true)) return nullptr;  // the running worker sees the new generation
    // When the thread cannot start, busy is given back; left set, it would make later calls
    // believe a worker is running.
    if (!start_named_detached("vt-duck", &run_call_duck_worker)) duck_busy.store(false);
    return nullptr;
  }
  // Without a usable key the worker is stopped only if no target remains; an empty function counts
  // as no target.
  if (!has_duck_target || !has_duck_target()) duck_stop.store(true);
  return nullptr;
}

json set_call_duck(AppHandle& app, const std::optional<std::string>& key) {
  return set_call_duck(key, [&app] { return engine::call_duck_target(*engine::engine_slot(app)).has_value(); });
}

// The generation is read before busy is released, so a change in between is caught. Say g is 5 and
// a caller moves it to 6 while busy is still set: that caller starts no thread, and this worker
// sees 6, takes busy back and goes on. If the caller took busy first, this worker ends.
bool duck_worker_should_continue() {
  const uint64_t g = duck_generation.load();
  duck_busy.store(false);
  if (duck_generation.load() == g) return false;
  if (duck_stop.load()) return false;
  if (duck_busy.exchange(true)) return false;
  return true;
}

void run_call_duck_worker() {
  while (duck_worker_should_continue()) {
  }
}

void stop_duck_worker_and_wait() {
  duck_stop.store(true);
  // A detached thread cannot be joined, so busy is polled: 40 waits of 25 ms, after which this
  // returns even if busy is still set.
  for (int i = 0; i < 40 && duck_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// One malformed entry empties the whole result: [["a",0.5],["b"]] gives nothing, because the
// second pair has one element. Level ranges are left to the caller.
std::vector<DuckRestore> decode_duck_restore(const json& value) {
  std::vector<DuckRestore> out;
  if (!value.is_array()) return {};
  for (const auto& e : value) {
    DuckRestore r;
    if (e.is_object()) {
      auto k = e.find("key");
      auto l = e.find("level");
      if (k == e.end() || l == e.end() || !k->is_string() || !l->is_number()) return {};
      r.key = k->get<std::string>();
      r.level = static_cast<float>(l->get<double>());
    } else if (e.is_array()) {
      if (e.size() != 2 || !e[0].is_string() || !e[1].is_number()) return {};
      r.key = e[0].get<std::string>();
      r.level = static_cast<float>(e[1].get<double>());
    } else {
      return {};
    }
    out.push_back(std::move(r));
  }
  return out;
}

void restore_ducked_volumes() {
  auto store = open_settings_store();
  if (!store) return;
  auto value = (*store)->get("duckRestore");
  if (!value) return;
  std::vector<DuckRestore> kept;
  for (auto& e : decode_duck_restore(*value))
    if (!e.key.empty() && e.level >= 0.0f && e.level <= 1.0f) kept.push_back(std::move(e));
  if (kept.empty()) return;
  // Nothing to give back on Linux (no volume was lowered); the list is consumed.
  if (auto again = open_settings_store()) {
    (*again)->remove("duckRestore");
    (void)(*again)->save();
  }
  module_logger("app_volume")->info("[duck] volume da videochamada devolvido após uma saída inesperada ({} programa(s))", kept.size());
}

void start_restore_ducked_volumes() { start_named_detached("vt-duck-restore", &restore_ducked_volumes); }

}  // namespace velmora::app_volume
