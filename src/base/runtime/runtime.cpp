#include "base/runtime/async.hpp"
#include "base/runtime/thread.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::runtime {

namespace {

// Lives for the whole process on purpose, and holds its workers: the run time is
// never shut down, because the exit path itself runs on it (the signal task,
// the blocking jobs that remove the virtual devices) until the process ends by
// _Exit. So the workers end with the process, parked in `ctx`, and are never
// joined; their handles stay here, not detached.
struct Core {
  // One worker, and the context told so: a handler posted from the worker
  // itself (the completion of a socket write, a task resumed by a signal it
  // raised) then goes on the worker's own queue instead of waking another
  // thread to take it. With two workers nearly every such post woke the idle
  // one, which mostly found the work already taken: while translating, about
  // 440 wake-ups a second between them against 190 with one, for the same
  // work (each wake-up costs about 60-100 µs on these machines). Work that
  // waits or runs long goes to the blocking pool, never here.
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<NamedThread> workers;

  Core() {
    auto t = spawn_thread("vt-rt-0", [this] {
      for (;;) {
        try {
          ctx.run();
          return;
        } catch (...) {
          // A handler that throws must not take the worker down with it.
        }
      }
    });
    if (t) workers.push_back(std::move(*t));
  }
};

Core& core() {
  static Core* c = new Core();
  return *c;
}

class BlockingPool {
 public:
  void post(std::move_only_function<void()> fn) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    // Enough idle threads for every queued job: wake one. Otherwise grow, so a
    // job never waits behind jobs that are themselves waiting.
    if (idle_ >= jobs_.size()) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    // Threads that ended after their idle time are joined here; those still
    // running end with the process, like the run time's workers.
    join_ended(handles_);
    lock.unlock();
    auto t = spawn_thread("vt-blocking", [this] { worker(); });
    if (t) {
      lock.lock();
      handles_.push_back(std::move(*t));
      return;
    }
    // No thread could be started: run the job here rather than lose it.
    lock.lock();
    --threads_;
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run(job);
  }
  std::size_t threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  static void run(std::move_only_function<void()>& job) {
    try {
      job();
    } catch (...) {}
  }
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run(job);
        job = nullptr;
        lock.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleLife, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
  }

  // How long an idle thread waits for work before it ends: longer than the
  // views' slowest regular poll of a pool command (every 10 s at rest), so that
  // the poll finds its thread waiting instead of starting one each time.
  static constexpr auto kIdleLife = std::chrono::seconds(60);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::vector<NamedThread> handles_;
};

BlockingPool& pool() {
  static BlockingPool* p = new BlockingPool();
  return *p;
}

// The deadlines of every timed wait, in one queue under one Asio timer. A wait
// its signal ends first leaves its entry behind, dropped when it comes up or
// when the queue is tidied, instead of arming and cancelling a timer of its
// own: a timer per wait cost a timer operation, a cancelled completion and a
// hand-off between workers for every item a task received.
class Deadlines {
 public:
  explicit Deadlines(asio::io_context& ctx) : timer_(ctx) {}

  void add(Clock::time_point at, std::shared_ptr<Waiter> w) {
    std::lock_guard lock(mu_);
    if (heap_.size() >= tidy_at_) tidy_locked();
    heap_.push_back({at, std::move(w)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    if (at < armed_at_) arm_locked(at);
  }

 private:
  struct Entry {
    Clock::time_point at;
    std::shared_ptr<Waiter> waiter;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.at > b.at; }
  };

  void arm_locked(Clock::time_point at) {
    armed_at_ = at;
    const std::uint64_t gen = ++gen_;
    timer_.expires_at(at);
    timer_.async_wait([this, gen](const boost::system::error_code&) { expire(gen); });
  }

  void expire(std::uint64_t gen) {
    std::vector<std::shared_ptr<Waiter>> due;
    {
      std::lock_guard lock(mu_);
      // A later arming replaced the wait this completion belongs to.
      if (gen != gen_) return;
      armed_at_ = Clock::time_point::max();
      const auto now = Clock::now();
      while (!heap_.empty()) {
        Entry& top = heap_.front();
        const bool passed = top.at <= now;
        if (!passed && !top.waiter->fired()) break;
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        if (passed) due.push_back(std::move(heap_.back().waiter));
        heap_.pop_back();
      }
      if (!heap_.empty()) arm_locked(heap_.front().at);
    }
    for (auto& w : due) w->fire(false);
  }

  // Drops the entries of waits that already ended; runs when the queue has
  // doubled since the last tidying, so its cost stays in proportion.
  void tidy_locked() {
    std::erase_if(heap_, [](const Entry& e) { return e.waiter->fired(); });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    tidy_at_ = std::max<std::size_t>(256, heap_.size() * 2);
  }

  std::mutex mu_;
  asio::steady_timer timer_;
  std::vector<Entry> heap_;
  std::size_t tidy_at_ = 256;
  Clock::time_point armed_at_ = Clock::time_point::max();
  std::uint64_t gen_ = 0;
};

Deadlines& deadlines() {
  static Deadlines* d = new Deadlines(core().ctx);
  return *d;
}

}  // namespace

asio::io_context& io() { return core().ctx; }

void post(std::move_only_function<void()> fn) {
  asio::post(core().ctx, [f = std::move(fn)]() mutable { f(); });
}

void post_blocking(std::move_only_function<void()> fn) { pool().post(std::move(fn)); }

std::size_t blocking_pool_threads() { return pool().threads(); }

namespace detail {

awaitable<bool> wait_signals(std::vector<std::pair<Signal*, std::uint64_t>>& seen,
                             std::optional<Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto init = [&seen, &deadline, ex](auto handler) {
    // A signal can fire on another thread as soon as the waiter is added to it,
    // and the awaiting coroutine may then resume and free its frame (which holds
    // this initiation and what it refers to) while the loop below still runs.
    // So everything used after the first registration is a local of this call,
    // and the completion is held back until every registration is done.
    auto hex = asio::get_associated_executor(handler, ex);
    const auto targets = seen;
    const auto until = deadline;
    struct Gate {
      std::mutex mu;
      bool armed = false;
      std::optional<bool> pending;
      std::move_only_function<void(bool)> deliver;
    };
    auto gate = std::make_shared<Gate>();
    gate->deliver = [h = std::move(handler), hex](bool notified) mutable {
      asio::post(hex, [h = std::move(h), notified]() mutable { h(notified); });
    };
    auto waiter = std::make_shared<Waiter>([gate](bool notified) {
      std::unique_lock lock(gate->mu);
      if (!gate->armed) {
        gate->pending = notified;
        return;
      }
      auto deliver = std::move(gate->deliver);
      lock.unlock();
      deliver(notified);
    });
    if (until) deadlines().add(*until, waiter);
    for (const auto& [sig, ver] : targets) sig->add(waiter, ver);
    std::unique_lock lock(gate->mu);
    gate->armed = true;
    if (gate->pending) {
      const bool notified = *gate->pending;
      auto deliver = std::move(gate->deliver);
      lock.unlock();
      deliver(notified);
    }
  };
  bool woke = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(init, asio::use_awaitable);
  co_return woke;
}

}  // namespace detail

}  // namespace velmora::runtime
