#include "engine/call_ducking/call_ducking.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text.hpp"
#include "base/common/text_caps.hpp"
#include "engine/internal.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/store.hpp"

#include <cmath>
#include <mutex>

namespace velmora::call_ducking {

std::atomic<uint64_t> duck_generation{0};
std::atomic<bool> duck_stop{false};
std::atomic<bool> duck_busy{false};

namespace {

// A key is usable when it is not blank and at most 300 bytes long.
bool usable_key(const std::optional<std::string>& key) { return key && key->size() <= 300 && !is_blank(*key); }

// The worker and the restore thread are owned here. A start joins the
// previous thread of its kind first: a worker that gave up its claim only has
// to return, and the restore thread runs once. The exit stops and joins both;
// the end of the process does the same for programs that never ask (tests).
struct DuckThreads {
  std::mutex mu;
  runtime::NamedThread worker;   // "vt-duck"
  runtime::NamedThread restore;  // "vt-duck-restore"

  bool start(runtime::NamedThread DuckThreads::*slot, const char* name, void (*body)()) {
    std::lock_guard lock(mu);
    if ((this->*slot).joinable()) (this->*slot).join();
    auto t = runtime::spawn_thread(name, body);
    if (!t) return false;
    this->*slot = std::move(*t);
    return true;
  }
  void join_all() {
    std::lock_guard lock(mu);
    if (worker.joinable()) worker.join();
    if (restore.joinable()) restore.join();
  }
  ~DuckThreads() {
    duck_stop.store(true);
    join_all();
  }
};
DuckThreads g_threads;

}  // namespace

json set_call_duck(const std::optional<std::string>& key, const std::function<bool()>& has_duck_target) {
  if (usable_key(key)) {
    duck_stop.store(false);
    duck_generation.fetch_add(1);
    if (duck_busy.exchange(true)) return nullptr;  // the running worker sees the new generation
    if (!g_threads.start(&DuckThreads::worker, "vt-duck", &run_call_duck_worker)) duck_busy.store(false);
    return nullptr;
  }
  if (!has_duck_target || !has_duck_target()) duck_stop.store(true);
  return nullptr;
}

json set_call_duck(AppHandle& app, const std::optional<std::string>& key) {
  return set_call_duck(key, [&app] { return engine::call_duck_target(*engine::engine_slot(app)).has_value(); });
}

std::vector<CommandEntry> call_ducking_commands() {
  return {{"set_call_duck", false, [](AppHandle& app, const json& a) -> std::expected<ojson, std::string> {
             auto key = jr::opt_arg<std::string>(a, "key", "set_call_duck", jr::text_reader(jr::caps::kId));
             if (!key) return std::unexpected(key.error());
             return to_ordered(set_call_duck(app, *key));
           }}};
}

bool duck_worker_should_continue() {
  const uint64_t g = duck_generation.load();
  duck_busy.store(false);
  if (duck_generation.load() == g) return false;
  if (duck_stop.load()) return false;
  if (duck_busy.exchange(true)) return false;
  return true;
}

void run_call_duck_worker() {
  while (duck_worker_should_continue()) {}
}

void stop_duck_worker_and_wait() {
  duck_stop.store(true);
  g_threads.join_all();
}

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
  if (auto again = open_settings_store()) (void)(*again)->update([](json& d) { d.erase("duckRestore"); });
  module_logger("app_volume")
      ->info("[duck] volume da videochamada devolvido após uma saída inesperada ({} programa(s))", kept.size());
}

void start_restore_ducked_volumes() {
  (void)g_threads.start(&DuckThreads::restore, "vt-duck-restore", &restore_ducked_volumes);
}

}  // namespace velmora::call_ducking
