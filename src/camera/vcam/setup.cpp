#include "camera/vcam/setup.hpp"

#include <optional>

#include "base/runtime/thread.hpp"
#include "camera/vcam/log.hpp"

#include <mutex>

namespace velmora::vcam {

namespace {
std::mutex& producer_mu() {
  static std::mutex mu;
  return mu;
}
ProducerBody& producer_slot() {
  static ProducerBody body;
  return body;
}
}  // namespace

void set_vcam_producer(ProducerBody body) {
  std::lock_guard lock(producer_mu());
  producer_slot() = std::move(body);
}

ProducerBody vcam_producer() {
  std::lock_guard lock(producer_mu());
  return producer_slot();
}

std::atomic<bool>& vcam_producer_started() {
  static std::atomic<bool> started{false};
  return started;
}

bool start_vcam_producer(const std::shared_ptr<VcamShared>& shared, const ProducerBody& body,
                         std::atomic<bool>& started) {
  if (!body) return false;
  if (started.exchange(true)) return false;
  // The producer runs for the life of the process. The application ends its
  // process without unwinding; a process that returns from main (a test
  // program) stops it here and waits out its current frame, so it never runs
  // while the statics it uses are destroyed.
  struct Owner {
    std::shared_ptr<VcamShared> shared;
    std::optional<runtime::NamedThread> thread;
    ~Owner() {
      if (!thread) return;
      shared->stop.store(true);
      thread->join();
    }
  };
  static Owner owner;
  auto t = runtime::spawn_thread("vcam", [body, shared] { body(shared); });
  if (!t) return true;
  owner.shared = shared;
  owner.thread.emplace(std::move(*t));
  return true;
}

void run_vcam_setup(const std::shared_ptr<VcamShared>& shared, const SetupEnv& env) {
  const Prefs stored = env.prefs_path ? load_vcam_prefs(*env.prefs_path) : Prefs{};

  // Decided under the prefs lock, so a command that changes the preferences at
  // the same moment is either written back here or sees its change kept.
  bool touched = false;
  const Prefs in_force = shared->prefs.with([&](Prefs& p) {
    touched = shared->prefs_touched.load();
    if (!touched) p = stored;
    return p;
  });
  if (touched && env.prefs_path && shared->app()) save_vcam_prefs_to(*env.prefs_path, in_force);

  const VcamStatus fresh = detect_vcam_support(in_force, env.probe);
  shared->update_status([&](VcamStatus& s) { s = fresh; });
  shared->generation.fetch_add(1);

  log()->info("[vcam] init: {}, supported {}", prefs_debug(in_force), fresh.supported);

  if (fresh.supported && env.producer && env.producer_started)
    start_vcam_producer(shared, env.producer, *env.producer_started);
}

void init_vcam_at_setup(AppHandle& app) {
  vcam_app_handle().set(app);
  auto shared = init_vcam_state();
  SetupEnv env;
  env.prefs_path = vcam_prefs_path();
  env.producer = vcam_producer();
  env.producer_started = &vcam_producer_started();
  run_vcam_setup(shared, env);
}

}  // namespace velmora::vcam
