/*
 * Runs closures on named pthreads and keeps each thread's outcome in a State shared by the owner's
 * handle and the thread itself. spawn_thread passes a reference to that State into thread_main,
 * which runs the body, records whether it threw, then marks it finished and wakes timed joiners.
 * Joining or detaching empties the handle, so a pthread id is used for that only once. Threads
 * without an owner collect in a mutex-guarded background list, swept of ended ones at each
 * hand-over and drained against a deadline by join_background_until.
 */
#include "base/runtime/thread.hpp"

#include "base/common/signal_stack.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <spdlog/spdlog.h>

namespace velmora::runtime {

struct NamedThread::State {
  pthread_t id{};
  std::string name;
  std::move_only_function<void()> body;
  std::size_t stack_size = 0;
  std::mutex mu;  // guards nothing but the wait for `finished`
  std::condition_variable ended;
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};
};

namespace {

// The variable replaces the 2 MiB default only if the whole text parses as a decimal number of at
// least PTHREAD_STACK_MIN; the larger of that and `asked` wins. With 8388608 and 4 MiB asked the
// result is 8 MiB; "8M" stops at the M and is ignored.
std::size_t stack_size(std::size_t asked) {
  std::size_t size = 2u << 20;
  if (const char* v = std::getenv("VELMORA_MIN_STACK")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == '\0' && n >= static_cast<unsigned long long>(PTHREAD_STACK_MIN))
      size = static_cast<std::size_t>(n);
  }
  return std::max(size, asked);
}

void drop(std::shared_ptr<NamedThread::State>& st) {
  if (!st) return;
  if (st->finished.load()) {
    // Its body has returned: the join only collects the thread's end.
    pthread_join(st->id, nullptr);
    st.reset();
    return;
  }
  spdlog::error("thread '{}' dropped by its owner while still running; detached", st->name);
  pthread_detach(st->id);
  st.reset();
}

void* thread_main(void* arg) {
  // The creator keeps its own reference; this one keeps the state alive while
  // the body runs even when the handle was detached.
  auto* holder = static_cast<std::shared_ptr<NamedThread::State>*>(arg);
  std::shared_ptr<NamedThread::State> st = std::move(*holder);
  delete holder;
  set_current_thread_name(st->name);
  // A stack overflow on this thread is still reported by the crash handler.
  ensure_signal_stack();
  try {
    st->body();
  } catch (const std::exception& e) {
    st->panicked = true;
    spdlog::error("thread '{}' panicked: {}", st->name, e.what());
  } catch (...) {
    st->panicked = true;
    spdlog::error("thread '{}' panicked", st->name);
  }
  // Destroys what the closure captured on this thread, before `finished` shows: the owner's handle
  // may keep the State alive much longer.
  st->body = nullptr;
  {
    // Storing under the mutex keeps join_until from testing the flag, missing the notify and then
    // sleeping until its deadline.
    std::lock_guard lock(st->mu);
    st->finished = true;
  }
  st->ended.notify_all();
  return nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // Linux accepts 15 bytes plus the terminator; pthread_setname_np refuses a longer name outright
  // rather than cutting it.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

NamedThread::NamedThread(NamedThread&& o) noexcept : state_(std::move(o.state_)) {}
NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    drop(state_);
    state_ = std::move(o.state_);
  }
  return *this;
}
NamedThread::~NamedThread() { drop(state_); }

bool NamedThread::join() {
  if (!state_) return false;
  pthread_join(state_->id, nullptr);
  // Read after pthread_join, so the value is final.
  bool p = state_->panicked.load();
  state_.reset();
  return p;
}

void NamedThread::detach() {
  if (!state_) return;
  pthread_detach(state_->id);
  state_.reset();
}

bool NamedThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return true;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->ended.wait_until(lock, deadline, [this] { return state_->finished.load(); })) return false;
  }
  // The body has ended, so this waits only for the thread's own exit.
  join();
  return true;
}

const std::string& NamedThread::name() const {
  static const std::string none;
  return state_ ? state_->name : none;
}

bool NamedThread::finished() const { return !state_ || state_->finished.load(); }
bool NamedThread::panicked() const { return state_ && state_->panicked.load(); }

std::expected<NamedThread, std::string> spawn_thread(std::string name, std::move_only_function<void()> body,
                                                     std::size_t stack) {
  auto st = std::make_shared<NamedThread::State>();
  st->name = std::move(name);
  st->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size(stack));
  // A heap copy carries the reference through the void pointer. The new thread deletes it; if
  // creation fails, no thread exists to do so and the branch below must.
  auto* holder = new std::shared_ptr<NamedThread::State>(st);
  int rc = pthread_create(&st->id, &attr, &thread_main, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  NamedThread t;
  t.state_ = std::move(st);
  return t;
}

void join_ended(std::vector<NamedThread>& threads) {
  // Empty handles count as finished, so they are removed too.
  std::erase_if(threads, [](NamedThread& t) {
    if (!t.finished()) return false;
    t.join();
    return true;
  });
}

namespace {

struct Background {
  std::mutex mu;
  std::vector<NamedThread> jobs;
};

Background& background() {
  static auto* b = new Background();  // jobs may still run while statics are destroyed
  return *b;
}

}  // namespace

std::expected<void, std::string> spawn_background(std::string name, std::move_only_function<void()> body) {
  auto t = spawn_thread(std::move(name), std::move(body));
  if (!t) return std::unexpected(t.error());
  hand_to_background(std::move(*t));
  return {};
}

void hand_to_background(NamedThread thread) {
  auto& b = background();
  std::lock_guard lock(b.mu);
  join_ended(b.jobs);
  if (thread.joinable()) b.jobs.push_back(std::move(thread));
}

std::vector<std::string> join_background_until(std::chrono::steady_clock::time_point deadline) {
  auto& b = background();
  // Taking the list out lets the waits run without the mutex, which hand_to_background locks again
  // for each thread still running. Meanwhile background_jobs does not count these threads.
  std::vector<NamedThread> jobs;
  {
    std::lock_guard lock(b.mu);
    jobs.swap(b.jobs);
  }
  std::vector<std::string> running;
  for (auto& t : jobs) {
    // The deadline is one point in time shared by all jobs: once it has passed, the remaining ones
    // are only checked for having finished.
    if (t.join_until(deadline)) continue;
    running.push_back(t.name());
    hand_to_background(std::move(t));
  }
  return running;
}

// Includes jobs that have ended but were not yet swept.
std::size_t background_jobs() {
  auto& b = background();
  std::lock_guard lock(b.mu);
  return b.jobs.size();
}

}  // namespace velmora::runtime
