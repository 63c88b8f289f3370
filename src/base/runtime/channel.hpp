#pragma once
// Channels between threads and tasks. Many senders, one receiver, delivered in
// send order. A bounded channel refuses an item when full (the audio paths drop
// it rather than wait; a task may wait for room); an unbounded one never makes
// a sender wait. The receiver sees the end once every sender is gone and every
// item was taken; a send after the receiver is gone fails. No Asio here: audio
// threads include this.
#include "base/runtime/signal.hpp"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::runtime {

namespace detail {
template <class T>
struct ChanState {
  Signal sig;
  std::deque<T> items;
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class SendError { Full, Closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      detach();
      s_ = o.s_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      detach();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the item unless the channel is full or its receiver is gone.
  bool try_send(T item) { return try_send_ex(std::move(item)) == std::nullopt; }
  std::optional<SendError> try_send_ex(T item) { return try_send_or_keep(item); }
  // Moves the item in when there is room; on Full or Closed it stays with the
  // caller, so a sender that must not free memory where it runs (a capture
  // thread dropping a chunk) hands the freeing to a later, calmer moment.
  std::optional<SendError> try_send_or_keep(T& item) {
    if (!s_) return SendError::Closed;
    std::unique_lock lock(s_->sig.mutex());
    if (!s_->receiver_alive) return SendError::Closed;
    if (s_->items.size() >= s_->capacity) return SendError::Full;
    s_->items.push_back(std::move(item));
    s_->sig.notify_locked(lock);
    return std::nullopt;
  }
  // For unbounded channels: the same as try_send, named for intent.
  bool send(T item) { return try_send(std::move(item)); }
  // Queues the item even past the bound: for the few senders that may neither
  // wait nor lose what they send (rare news from a thread that must not block).
  // False only when the receiver is gone.
  bool force_send(T item) {
    if (!s_) return false;
    std::unique_lock lock(s_->sig.mutex());
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(item));
    s_->sig.notify_locked(lock);
    return true;
  }
  // Ready when the channel has room for another item, or its receiver is gone
  // (a send then fails at once): what a task waits on instead of dropping.
  WaitPoint room_point() const {
    auto* s = s_.get();
    return {&s->sig, [s] { return s->items.size() < s->capacity || !s->receiver_alive; }};
  }
  // No channel at all has room too: a send there fails at once.
  bool has_room() const {
    if (!s_) return true;
    std::lock_guard lock(s_->sig.mutex());
    return s_->items.size() < s_->capacity || !s_->receiver_alive;
  }

  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->sig.mutex());
    return !s_->receiver_alive;
  }
  explicit operator bool() const { return s_ != nullptr; }
  // Gives up this sender now (the same as destroying it).
  void reset() {
    detach();
    s_.reset();
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->sig.mutex());
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::unique_lock lock(s_->sig.mutex());
    if (s_->senders > 0 && --s_->senders == 0) s_->sig.notify_locked(lock);
  }
  std::shared_ptr<detail::ChanState<T>> s_;
};

enum class RecvStatus { Item, Empty, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // An item when one waits; nothing when empty or ended (see status()).
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->sig.mutex());
    return pop_locked(lock);
  }
  // Empty: nothing waits but senders remain; Closed: ended.
  RecvStatus status() const {
    if (!s_) return RecvStatus::Closed;
    std::lock_guard lock(s_->sig.mutex());
    if (!s_->items.empty()) return RecvStatus::Item;
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
  }

  // Blocks the calling thread; nothing once the channel has ended.
  std::optional<T> recv_blocking() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->sig.mutex());
    for (;;) {
      if (auto v = pop_locked(lock)) return v;
      if (s_->senders == 0) return std::nullopt;
      s_->sig.wait(lock);
    }
  }
  // Nothing when the deadline passed or the channel ended; tell them apart with status().
  std::optional<T> recv_until(Clock::time_point deadline) {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->sig.mutex());
    for (;;) {
      if (auto v = pop_locked(lock)) return v;
      if (s_->senders == 0) return std::nullopt;
      if (!s_->sig.wait_until(lock, deadline) && s_->items.empty()) return std::nullopt;
    }
  }

  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->sig.mutex());
    return s_->items.size();
  }

  // Ready when an item waits or the channel has ended.
  WaitPoint wait_point() {
    auto* s = s_.get();
    return {&s->sig, [s] { return !s->items.empty() || s->senders == 0; }};
  }

  // Refuses further sends; items already queued are dropped with the receiver.
  void close() {
    if (!s_) return;
    std::unique_lock lock(s_->sig.mutex());
    s_->receiver_alive = false;
    std::deque<T> dropped;
    dropped.swap(s_->items);
    s_->sig.notify_locked(lock);
    lock.unlock();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (s_->items.empty()) return std::nullopt;
    const bool was_full = s_->items.size() >= s_->capacity;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    // A sender may be waiting for room (room_point): only a bounded channel that
    // was full can have one, so nothing else pays for the wake-up.
    if (was_full && s_->items.size() < s_->capacity) s_->sig.notify_locked(lock);
    return v;
  }
  std::shared_ptr<detail::ChanState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChanState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChanState<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// One value, once. The receiver sees nothing when the sender is dropped unsent.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  // Sends the value and gives up the sender; false when the receiver is gone
  // or a value was already sent.
  bool send(T value) {
    if (!tx_) return false;
    bool ok = tx_.try_send(std::move(value));
    tx_.reset();
    return ok;
  }
  explicit operator bool() const { return static_cast<bool>(tx_); }

 private:
  Sender<T> tx_;
};

template <class T>
using OneshotReceiver = Receiver<T>;

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = bounded_channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace velmora::runtime
