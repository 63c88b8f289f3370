#include "base/runtime/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <spdlog/spdlog.h>

namespace velmora::runtime {

struct NamedThread::State {
  pthread_t id{};
  std::string name;
  std::function<void()> body;
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};
};

namespace {

std::size_t stack_size() {
  std::size_t size = 2u << 20;
  if (const char* v = std::getenv("VELMORA_MIN_STACK")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == '\0' && n >= static_cast<unsigned long long>(PTHREAD_STACK_MIN))
      size = static_cast<std::size_t>(n);
  }
  return size;
}

void* thread_main(void* arg) {
  // The creator keeps its own reference; this one keeps the state alive while
  // the body runs even when the handle was detached.
  auto* holder = static_cast<std::shared_ptr<NamedThread::State>*>(arg);
  std::shared_ptr<NamedThread::State> st = std::move(*holder);
  delete holder;
  set_current_thread_name(st->name);
  try {
    st->body();
  } catch (const std::exception& e) {
    st->panicked = true;
    spdlog::error("thread '{}' panicked: {}", st->name, e.what());
  } catch (...) {
    st->panicked = true;
    spdlog::error("thread '{}' panicked", st->name);
  }
  st->body = nullptr;
  st->finished = true;
  return nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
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
    detach();
    state_ = std::move(o.state_);
  }
  return *this;
}
NamedThread::~NamedThread() { detach(); }

bool NamedThread::join() {
  if (!state_) return false;
  pthread_join(state_->id, nullptr);
  bool p = state_->panicked.load();
  state_.reset();
  return p;
}

void NamedThread::detach() {
  if (!state_) return;
  pthread_detach(state_->id);
  state_.reset();
}

bool NamedThread::finished() const { return !state_ || state_->finished.load(); }
bool NamedThread::panicked() const { return state_ && state_->panicked.load(); }

std::expected<NamedThread, std::string> spawn_thread(std::string name, std::function<void()> body) {
  auto st = std::make_shared<NamedThread::State>();
  st->name = std::move(name);
  st->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size());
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

}  // namespace velmora::runtime
