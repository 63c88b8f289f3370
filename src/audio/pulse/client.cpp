#include "audio/pulse/client.hpp"

#include "audio/pulse/realtime.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>

namespace velmora::pulse {
namespace {

using Clock = std::chrono::steady_clock;

// A server that cannot be reached is asked again at most this often.
constexpr auto kRetryPause = std::chrono::seconds(1);
// The library gives a stream's creation this long for the server's answer.
constexpr auto kStreamAnswerLimit = std::chrono::seconds(30);

// Requests the sound server has answered on any connection of the process.
std::atomic<uint64_t> g_answers{0};
void answered() { g_answers.fetch_add(1, std::memory_order_relaxed); }

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("audio::pulse");
  return *lg;
}

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// The client's thread ("vt-pulse") and its lock: a libpulse main loop run on a
// thread of ours, in place of the library's threaded loop, for the way it
// waits. The server hands a recording over in pieces as small as its source
// produces them (a sink's monitor every 2-3 ms while other programs play into
// the sink) and asks for playback on each stream's own rhythm, and each packet
// woke the library's loop: 390-430 wake-ups a second for one recording and
// one playback. Here, once audio has come, the thread rests until kPace after
// that wake-up and then takes everything that arrived meanwhile, a turn of the
// loop for each packet without resting between them (the library reads one
// packet a turn from the connection: PipeWire's PulseAudio server sends every
// packet through it, and a rest before each one let a backlog grow for good,
// seconds behind the server under load); when nothing is left it rests again,
// and when a wait finds nothing it waits on the connection. So with streams
// running it wakes about 50 times a second, and never when nothing moves.
// Streams can afford the wait: a recording is handed on in 20 ms fragments
// (one turn completes one fragment), and playback keeps 80 ms queued, asking
// for 20 ms at a time, so a request met one turn late still finds 40 ms queued.
// (At 10 ms the thread woke twice per fragment for the same work, and each
// wake-up cost as much as the audio it moved.)
class Loop {
 public:
  static constexpr auto kPace = std::chrono::milliseconds(20);
  static constexpr auto kCatchUp = std::chrono::milliseconds(10);

  Loop() : ml_(pa_mainloop_new()) { pa_mainloop_set_poll_func(ml_, &Loop::poll_func, this); }
  ~Loop() {
    stop();
    pa_mainloop_free(ml_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  pa_mainloop_api* api() { return pa_mainloop_get_api(ml_); }

  // Recursive, as the library's own loop lock: held by the thread while it
  // runs callbacks, released while it waits.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

  void start() {
    auto t = runtime::spawn_thread("vt-pulse", [this] { run(); });
    if (t) thread_ = std::move(*t);
    else log().error("[audio] vt-pulse: {}", t.error());
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard g(mu_);
      pa_mainloop_quit(ml_, 0);
    }
    thread_.join();
  }

 private:
  void run() {
    std::lock_guard g(mu_);
    while (pa_mainloop_iterate(ml_, 1, nullptr) >= 0) {}
  }

  // Called by the loop with the lock held (once); `timeout_ms` is what the
  // loop's own timers and pending work allow (0: work is waiting, -1: none).
  static int poll_func(struct pollfd* fds, unsigned long n, int timeout_ms, void* ud) {
    auto* self = static_cast<Loop*>(ud);
    self->mu_.unlock();
    int r;
    if (timeout_ms != 0 && self->paced_) {
      // What is already waiting is taken at once (for kCatchUp at most: a
      // real-time thread that never blocks is ended by its CPU-time limit);
      // the rest only after the pace.
      r = Clock::now() < self->catch_up_until_ ? ::poll(fds, n, 0) : 0;
      if (r == 0) {
        auto until = self->next_;
        if (timeout_ms > 0) until = std::min(until, Clock::now() + std::chrono::milliseconds(timeout_ms));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // steady_clock is CLOCK_MONOTONIC here.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
        r = ::poll(fds, n, 0);
        if (r > 0) self->woke();
      }
    } else {
      r = ::poll(fds, n, timeout_ms);
      if (r > 0 && timeout_ms != 0) self->woke();
    }
    const int poll_errno = errno;
    // Only a wait that found something paces the next one.
    if (timeout_ms != 0) self->paced_ = r > 0;
    self->mu_.lock();
    // The loop reads errno after a failed poll (EINTR is no failure).
    errno = poll_errno;
    return r;
  }

  void woke() {
    const auto now = Clock::now();
    next_ = now + kPace;
    catch_up_until_ = now + kCatchUp;
  }

  pa_mainloop* ml_;
  std::recursive_mutex mu_;
  runtime::NamedThread thread_;
  // The thread's own.
  bool paced_ = false;
  Clock::time_point next_{};
  Clock::time_point catch_up_until_{};
};

// Holds the client thread's lock for a scope. The lock is recursive, but a
// wait for the server must never happen while it is held by the caller.
class LoopLock {
 public:
  explicit LoopLock(Loop* loop) : loop_(loop) { loop_->lock(); }
  ~LoopLock() { loop_->unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  Loop* loop_;
};

}  // namespace

const Device* ServerState::sink(std::string_view name) const {
  for (const auto& d : sinks)
    if (d.name == name) return &d;
  return nullptr;
}

const Device* ServerState::source(std::string_view name) const {
  for (const auto& d : sources)
    if (d.name == name) return &d;
  return nullptr;
}

// ---------------------------------------------------------------------------

struct Client::Impl {
  std::string server;
  std::unique_ptr<Loop> loop;
  // Under the loop lock (the client thread holds it while it runs callbacks).
  pa_context* ctx = nullptr;
  int refresh_pending = 0;
  bool refresh_again = false;
  ServerState building;
  // Round trips asked for and answered; the last answered one waits for the
  // refresh it may have found under way.
  uint64_t syncs_asked = 0;
  uint64_t syncs_answered = 0;
  uint64_t sync_waiting = 0;
  uint64_t pings_asked = 0;

  // Under mu. Lock order: the loop lock before mu, never the other way round.
  mutable std::mutex mu;
  std::condition_variable cv;
  enum class Conn { None, Connecting, Ready, Failed } conn = Conn::None;
  std::string last_error;
  Clock::time_point last_attempt{};
  std::optional<ServerState> state;
  uint64_t generation = 0;
  uint64_t syncs_done = 0;
  uint64_t pings_answered = 0;
  // The client's thread (as its own callbacks see it), raised for audio once,
  // with the first stream.
  std::atomic<pid_t> loop_tid{0};
  std::atomic<bool> raised{false};

  // Watchers, called on the client thread with watch_mu held.
  std::mutex watch_mu;
  std::map<uint64_t, std::function<void(const ServerState&)>> watchers;
  uint64_t next_watch = 1;

  void notify(const ServerState& s) {
    std::lock_guard g(watch_mu);
    for (auto& [id, fn] : watchers) fn(s);
  }

  void fail(std::string error) {
    {
      std::lock_guard g(mu);
      conn = Conn::Failed;
      last_error = std::move(error);
      state.reset();
      ++generation;
    }
    cv.notify_all();
    ServerState gone;
    {
      std::lock_guard g(mu);
      gone.generation = generation;
    }
    notify(gone);
  }

  static bool same(const ServerState& a, const ServerState& b) {
    return a.server_name == b.server_name && a.server_version == b.server_version && a.default_sink == b.default_sink &&
           a.default_source == b.default_source && a.sinks == b.sinks && a.sources == b.sources &&
           a.modules == b.modules;
  }

  // A sink's volume or state also counts as a change for the server; only what
  // the state holds is news here.
  void publish() {
    ServerState copy;
    {
      std::lock_guard g(mu);
      if (state && conn == Conn::Ready && same(*state, building)) return;
      building.generation = ++generation;
      state = building;
      conn = Conn::Ready;
      copy = *state;
    }
    cv.notify_all();
    notify(copy);
  }

  // -- client thread ---------------------------------------------------------

  void part_done() {
    answered();
    if (--refresh_pending > 0) return;
    publish();
    if (refresh_again) {
      refresh_again = false;
      refresh();
      return;
    }
    if (sync_waiting) sync_complete(std::exchange(sync_waiting, 0));
  }

  void sync_complete(uint64_t n) {
    {
      std::lock_guard g(mu);
      syncs_done = std::max(syncs_done, n);
    }
    cv.notify_all();
  }

  // The server answers in order: its events of earlier changes came before
  // this answer, and their refresh is under way (or done) by now.
  static void on_sync(pa_context*, const pa_server_info*, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    answered();
    const uint64_t n = ++self->syncs_answered;
    if (self->refresh_pending > 0) self->sync_waiting = n;
    else self->sync_complete(n);
  }

  static void on_ping(pa_context*, const pa_server_info*, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    answered();
    {
      std::lock_guard g(self->mu);
      ++self->pings_answered;
    }
    self->cv.notify_all();
  }

  // Reads the server's defaults and devices afresh. Changes come in bursts (a
  // module load adds a sink and its monitor): one refresh at a time, and one
  // more after it when something changed meanwhile.
  void refresh() {
    if (!ctx || pa_context_get_state(ctx) != PA_CONTEXT_READY) return;
    if (refresh_pending > 0) {
      refresh_again = true;
      return;
    }
    building = ServerState{};
    refresh_pending = 4;
    auto start = [this](pa_operation* op) {
      if (op) pa_operation_unref(op);
      else part_done();
    };
    start(pa_context_get_server_info(ctx, &Impl::on_server, this));
    start(pa_context_get_sink_info_list(ctx, &Impl::on_sink, this));
    start(pa_context_get_source_info_list(ctx, &Impl::on_source, this));
    start(pa_context_get_module_info_list(ctx, &Impl::on_module, this));
  }

  static void on_module(pa_context*, const pa_module_info* i, int eol, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (eol != 0) {
      self->part_done();
      return;
    }
    self->building.modules.push_back({i->index, text_or_empty(i->name), text_or_empty(i->argument)});
  }

  static void on_server(pa_context*, const pa_server_info* i, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (i) {
      self->building.server_name = text_or_empty(i->server_name);
      self->building.server_version = text_or_empty(i->server_version);
      self->building.default_sink = text_or_empty(i->default_sink_name);
      self->building.default_source = text_or_empty(i->default_source_name);
    }
    self->part_done();
  }

  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (eol != 0) {
      self->part_done();
      return;
    }
    Device d;
    d.index = i->index;
    d.name = text_or_empty(i->name);
    d.description = text_or_empty(i->description);
    d.rate = i->sample_spec.rate;
    d.channels = i->sample_spec.channels;
    d.hardware = (i->flags & PA_SINK_HARDWARE) != 0;
    d.monitor = text_or_empty(i->monitor_source_name);
    self->building.sinks.push_back(std::move(d));
  }

  static void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    if (eol != 0) {
      self->part_done();
      return;
    }
    Device d;
    d.index = i->index;
    d.name = text_or_empty(i->name);
    d.description = text_or_empty(i->description);
    d.rate = i->sample_spec.rate;
    d.channels = i->sample_spec.channels;
    d.hardware = (i->flags & PA_SOURCE_HARDWARE) != 0;
    if (i->monitor_of_sink != PA_INVALID_INDEX) {
      d.monitor_of = text_or_empty(i->monitor_of_sink_name);
      // Some servers leave the sink's name out; the index still says it is a monitor.
      if (d.monitor_of.empty()) d.monitor_of = fmt::format("#{}", i->monitor_of_sink);
    }
    self->building.sources.push_back(std::move(d));
  }

  static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* ud) {
    static_cast<Impl*>(ud)->refresh();
  }

  static void on_context_state(pa_context* c, void* ud) {
    static_cast<Impl*>(ud)->loop_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    auto* self = static_cast<Impl*>(ud);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(c, &Impl::on_event, self);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_MODULE);
        if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        self->refresh();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        const bool was_ready = [&] {
          std::lock_guard g(self->mu);
          return self->conn == Conn::Ready;
        }();
        std::string err = pa_strerror(pa_context_errno(c));
        if (was_ready) log().warn("[audio] conexão com o servidor de som perdida: {}", err);
        self->refresh_pending = 0;
        self->refresh_again = false;
        self->fail(std::move(err));
        break;
      }
      default: break;
    }
  }

  // -- callers' threads ----------------------------------------------------

  // Starts a connection unless one is up or under way. Called without mu.
  void connect() {
    LoopLock lock(loop.get());
    {
      std::lock_guard g(mu);
      if (conn == Conn::Connecting || conn == Conn::Ready) return;
      conn = Conn::Connecting;
      last_attempt = Clock::now();
    }
    drop_context();
    // Round trips of a former connection are never answered.
    syncs_asked = syncs_answered;
    sync_waiting = 0;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmora");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.velmora.desktop");
    ctx = pa_context_new_with_proplist(loop->api(), "Velmora", props);
    pa_proplist_free(props);
    if (!ctx) {
      fail("pa_context_new falhou");
      return;
    }
    pa_context_set_state_callback(ctx, &Impl::on_context_state, this);
    // No autospawn: the desktop's own server is the one to use, or none.
    if (pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      fail(pa_strerror(pa_context_errno(ctx)));
  }

  // Under the loop lock.
  void drop_context() {
    if (!ctx) return;
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    ctx = nullptr;
  }

  std::expected<void, std::string> wait_ready(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      {
        std::unique_lock lk(mu);
        if (conn == Conn::Ready && state) return {};
        if (conn == Conn::Failed) {
          if (Clock::now() - last_attempt < kRetryPause)
            return std::unexpected(fmt::format("servidor de som indisponível: {}", last_error));
        } else if (conn == Conn::Connecting) {
          if (!cv.wait_until(lk, deadline, [&] { return conn != Conn::Connecting; }))
            return std::unexpected(std::string("o servidor de som não respondeu"));
          continue;
        }
      }
      connect();
      if (Clock::now() >= deadline) return std::unexpected(std::string("o servidor de som não respondeu"));
    }
  }
};

Client::Client(std::string server) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::move(server);
  impl_->loop = std::make_unique<Loop>();
  impl_->loop->start();
}

Client::~Client() {
  {
    LoopLock lock(impl_->loop.get());
    impl_->drop_context();
  }
  impl_->loop->stop();
}

std::shared_ptr<Client> Client::create(std::string server) {
  return std::shared_ptr<Client>(new Client(std::move(server)));
}

std::expected<ServerState, std::string> Client::state(std::chrono::milliseconds timeout) {
  if (auto r = impl_->wait_ready(timeout); !r) return std::unexpected(r.error());
  std::lock_guard g(impl_->mu);
  if (!impl_->state) return std::unexpected(std::string("servidor de som indisponível: ") + impl_->last_error);
  return *impl_->state;
}

std::expected<ServerState, std::string> Client::synced_state(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (auto r = impl_->wait_ready(timeout); !r) return std::unexpected(r.error());
  uint64_t ticket = 0;
  {
    LoopLock lock(impl_->loop.get());
    if (impl_->ctx && pa_context_get_state(impl_->ctx) == PA_CONTEXT_READY) {
      if (auto* op = pa_context_get_server_info(impl_->ctx, &Impl::on_sync, impl_.get())) {
        pa_operation_unref(op);
        // Answers come in order: this request's answer is numbered as it is.
        ticket = ++impl_->syncs_asked;
      }
    }
  }
  std::unique_lock lk(impl_->mu);
  if (ticket)
    impl_->cv.wait_until(lk, deadline, [&] { return impl_->syncs_done >= ticket || impl_->conn != Impl::Conn::Ready; });
  if (!impl_->state) return std::unexpected(std::string("servidor de som indisponível: ") + impl_->last_error);
  return *impl_->state;
}

bool Client::answers_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  uint64_t ticket = 0;
  {
    LoopLock lock(impl_->loop.get());
    if (!impl_->ctx || pa_context_get_state(impl_->ctx) != PA_CONTEXT_READY) return false;
    auto* op = pa_context_get_server_info(impl_->ctx, &Impl::on_ping, impl_.get());
    if (!op) return false;
    pa_operation_unref(op);
    // Answers come in order: this request's answer is numbered as it is.
    ticket = ++impl_->pings_asked;
  }
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_until(lk, deadline, [&] { return impl_->pings_answered >= ticket; });
}

uint64_t answers() { return g_answers.load(std::memory_order_relaxed); }

std::optional<ServerState> Client::cached_state() const {
  std::lock_guard g(impl_->mu);
  return impl_->state;
}

bool Client::connected() const {
  std::lock_guard g(impl_->mu);
  return impl_->conn == Impl::Conn::Ready;
}

Watch Client::watch(std::function<void(const ServerState&)> on_change) {
  std::lock_guard g(impl_->watch_mu);
  const uint64_t id = impl_->next_watch++;
  impl_->watchers.emplace(id, std::move(on_change));
  return Watch(weak_from_this(), id);
}

void Client::unwatch(uint64_t id) {
  std::lock_guard g(impl_->watch_mu);
  impl_->watchers.erase(id);
}

Watch& Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    release();
    client_ = std::move(o.client_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Watch::~Watch() { release(); }

void Watch::release() {
  if (id_ == 0) return;
  if (auto c = client_.lock()) c->unwatch(id_);
  id_ = 0;
}

// ---------------------------------------------------------------------------

struct ReadWatch::Impl {
  std::shared_ptr<Client> owner;  // keeps the client thread alive while the watch exists
  Loop* loop = nullptr;
  pa_io_event* ev = nullptr;  // under the loop lock
  std::function<bool()> on_readable;

  static void on_io(pa_mainloop_api* api, pa_io_event* e, int, pa_io_event_flags_t, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    // A descriptor that ended stays readable, and reports its hang-up to every
    // wait even with no events asked for: it leaves the loop.
    if (!self->on_readable()) {
      api->io_free(e);
      self->ev = nullptr;
    }
  }

  ~Impl() {
    LoopLock lock(loop);
    if (ev) loop->api()->io_free(ev);
  }
};

ReadWatch::ReadWatch() = default;
ReadWatch::ReadWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadWatch::ReadWatch(ReadWatch&& o) noexcept = default;
ReadWatch& ReadWatch::operator=(ReadWatch&& o) noexcept {
  if (this != &o) {
    reset();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
ReadWatch::~ReadWatch() { reset(); }
void ReadWatch::reset() { impl_.reset(); }

ReadWatch Client::watch_readable(int fd, std::function<bool()> on_readable) {
  auto impl = std::make_unique<ReadWatch::Impl>();
  impl->owner = shared_from_this();
  impl->loop = impl_->loop.get();
  impl->on_readable = std::move(on_readable);
  LoopLock lock(impl->loop);
  impl->ev = impl->loop->api()->io_new(impl->loop->api(), fd, PA_IO_EVENT_INPUT, &ReadWatch::Impl::on_io, impl.get());
  return ReadWatch(std::move(impl));
}

// ---------------------------------------------------------------------------

struct Stream::Impl {
  std::shared_ptr<Client> owner;  // keeps the client thread alive while the stream exists
  Loop* loop = nullptr;
  pa_stream* s = nullptr;
  StreamCallbacks cb;
  size_t frame_bytes = 1;
  std::atomic<uint64_t> underflows{0}, overflows{0}, wakeups{0};
  std::vector<std::byte> zeros;  // stands in for holes in a recording

  std::mutex mu;
  std::condition_variable cv;
  enum class St { Connecting, Ready, Failed } st = St::Connecting;
  std::string error;
  bool closing = false;  // under the loop lock

  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
      answered();
      {
        std::lock_guard g(self->mu);
        self->st = St::Ready;
      }
      self->cv.notify_all();
      return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (self->closing) return;
    bool was_ready;
    {
      std::lock_guard g(self->mu);
      was_ready = self->st == St::Ready;
      self->st = St::Failed;
      self->error = pa_strerror(pa_context_errno(pa_stream_get_context(s)));
    }
    self->cv.notify_all();
    if (was_ready && self->cb.event) self->cb.event(StreamEvent::Failed);
  }

  static void on_write(pa_stream* s, size_t nbytes, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    self->wakeups.fetch_add(1, std::memory_order_relaxed);
    while (nbytes >= self->frame_bytes) {
      void* data = nullptr;
      size_t n = nbytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
      n = std::min(n, nbytes);
      n -= n % self->frame_bytes;
      if (n == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      auto* bytes = static_cast<std::byte*>(data);
      if (self->cb.fill) self->cb.fill(std::span<std::byte>(bytes, n));
      else std::memset(data, 0, n);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= n;
    }
  }

  // Called for each packet the server sends, with what is readable by now:
  // taking exactly that spares a look that would find nothing (every call into
  // the library asks the kernel for the process id, and packets of a sink's
  // monitor come 400 times a second).
  static void on_read(pa_stream* s, size_t readable, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    self->wakeups.fetch_add(1, std::memory_order_relaxed);
    while (readable > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      readable -= std::min(readable, n);
      if (self->cb.data) {
        if (data) {
          self->cb.data(std::span<const std::byte>(static_cast<const std::byte*>(data), n));
        } else {
          // A hole: the server had nothing for this stretch; it is silence.
          n -= n % self->frame_bytes;
          self->zeros.resize(std::min<size_t>(n, 65536));
          for (size_t done = 0; done < n;) {
            const size_t k = std::min(n - done, self->zeros.size());
            self->cb.data(std::span<const std::byte>(self->zeros.data(), k));
            done += k;
          }
        }
      }
      pa_stream_drop(s);
    }
  }

  static void on_underflow(pa_stream*, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    self->underflows.fetch_add(1, std::memory_order_relaxed);
    if (self->cb.event) self->cb.event(StreamEvent::Underflow);
  }

  static void on_overflow(pa_stream*, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    self->overflows.fetch_add(1, std::memory_order_relaxed);
    if (self->cb.event) self->cb.event(StreamEvent::Overflow);
  }

  // A stream given up while the server was still creating it (an open that
  // timed out): the server has not answered yet, so it cannot be disconnected
  // yet (the library refuses). Left alone it would come up later with nobody
  // reading or writing it, and on a slow server every timed-out open would add
  // one more. It keeps the reference until the server's answer, and is closed then.
  static void on_abandoned_state(pa_stream* s, void*) {
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY: pa_stream_disconnect(s); break;  // ends as TERMINATED, below
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        break;
      default: break;
    }
  }

  // Under the loop lock: no callback of ours runs after this.
  void disconnect() {
    if (!s) return;
    closing = true;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    pa_stream_set_overflow_callback(s, nullptr, nullptr);
    if (pa_stream_get_state(s) == PA_STREAM_CREATING) {
      pa_stream_set_state_callback(s, &Impl::on_abandoned_state, nullptr);
    } else {
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
    s = nullptr;
  }
};

Stream::~Stream() {
  if (!impl_) return;
  LoopLock lock(impl_->loop);
  impl_->disconnect();
}

void Stream::start() {
  LoopLock lock(impl_->loop);
  if (impl_->s)
    if (auto* op = pa_stream_cork(impl_->s, 0, nullptr, nullptr)) pa_operation_unref(op);
}

uint64_t Stream::underflows() const { return impl_->underflows.load(std::memory_order_relaxed); }
uint64_t Stream::overflows() const { return impl_->overflows.load(std::memory_order_relaxed); }
uint64_t Stream::wakeups() const { return impl_->wakeups.load(std::memory_order_relaxed); }

namespace {

uint32_t usec_bytes(std::chrono::microseconds t, const pa_sample_spec& ss) {
  return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(std::max<int64_t>(t.count(), 0)), &ss));
}

}  // namespace

std::expected<std::unique_ptr<Stream>, std::string> Client::open(const StreamSpec& spec, StreamCallbacks callbacks,
                                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (auto r = impl_->wait_ready(timeout); !r) return std::unexpected(r.error());
  pa_sample_spec ss{};
  ss.format = spec.format == SampleFormat::S16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
  ss.rate = spec.rate;
  ss.channels = spec.channels;
  if (!pa_sample_spec_valid(&ss))
    return std::unexpected(fmt::format("formato inválido: {} Hz, {} canais", spec.rate, spec.channels));
  pa_channel_map map;
  pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);

  auto impl = std::make_shared<Stream::Impl>();
  impl->owner = shared_from_this();
  impl->loop = impl_->loop.get();
  impl->cb = std::move(callbacks);
  impl->frame_bytes = pa_frame_size(&ss);

  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  if (spec.playback) {
    attr.tlength = usec_bytes(spec.latency, ss);
    attr.minreq = usec_bytes(spec.request, ss);
  } else {
    attr.fragsize = usec_bytes(spec.latency, ss);
  }
  int flags = PA_STREAM_ADJUST_LATENCY;
  if (!spec.device.empty() && !spec.follow) flags |= PA_STREAM_DONT_MOVE;
  if (spec.corked) flags |= PA_STREAM_START_CORKED;

  // Its thread moves every stream's audio: it must not wait for a processor
  // longer than the streams' buffers last.
  if (const pid_t tid = impl_->loop_tid.load(std::memory_order_relaxed); tid > 0 && !impl_->raised.exchange(true)) {
    if (auto how = raise_audio_priority(::getpid(), tid)) log().info("[audio] vt-pulse: {}", *how);
    else log().warn("[audio] vt-pulse: {}", how.error());
  }
  {
    LoopLock lock(impl_->loop.get());
    if (!impl_->ctx || pa_context_get_state(impl_->ctx) != PA_CONTEXT_READY)
      return std::unexpected(std::string("servidor de som indisponível"));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, spec.name.empty() ? "Velmora" : spec.name.c_str());
    impl->s =
        pa_stream_new_with_proplist(impl_->ctx, spec.name.empty() ? "Velmora" : spec.name.c_str(), &ss, &map, props);
    pa_proplist_free(props);
    if (!impl->s) return std::unexpected(std::string(pa_strerror(pa_context_errno(impl_->ctx))));
    auto* raw = impl.get();
    pa_stream_set_state_callback(impl->s, &Stream::Impl::on_state, raw);
    if (spec.playback) {
      pa_stream_set_write_callback(impl->s, &Stream::Impl::on_write, raw);
      pa_stream_set_underflow_callback(impl->s, &Stream::Impl::on_underflow, raw);
    } else {
      pa_stream_set_read_callback(impl->s, &Stream::Impl::on_read, raw);
      pa_stream_set_overflow_callback(impl->s, &Stream::Impl::on_overflow, raw);
    }
    const char* dev = spec.device.empty() ? nullptr : spec.device.c_str();
    const int r = spec.playback ? pa_stream_connect_playback(impl->s, dev, &attr, static_cast<pa_stream_flags_t>(flags),
                                                             nullptr, nullptr)
                                : pa_stream_connect_record(impl->s, dev, &attr, static_cast<pa_stream_flags_t>(flags));
    if (r < 0) {
      std::string err = pa_strerror(pa_context_errno(impl_->ctx));
      impl->disconnect();
      return std::unexpected(err);
    }
  }

  // A server that answers but is slow to make the stream (PipeWire links its
  // nodes one by one: on a loaded machine that took more than 3 s) is given
  // the time it takes, as long as it keeps answering: each `timeout` that
  // passes without the stream, one round trip must come back within the next.
  // The library's own limit for the stream's answer ends the wait anyway.
  std::string failure;
  {
    const auto opened = Clock::now();
    auto until = deadline;
    const auto settled = [&] { return impl->st != Stream::Impl::St::Connecting; };
    std::unique_lock lk(impl->mu);
    for (;;) {
      if (impl->cv.wait_until(lk, until, settled)) {
        if (impl->st == Stream::Impl::St::Failed)
          failure = impl->error.empty() ? std::string("o servidor de som recusou o fluxo") : impl->error;
        break;
      }
      if (Clock::now() - opened >= kStreamAnswerLimit) {
        failure = "o servidor de som não abriu o fluxo a tempo";
        break;
      }
      lk.unlock();
      const bool answering = answers_within(timeout);
      lk.lock();
      if (settled()) continue;
      if (!answering) {
        failure = "o servidor de som não abriu o fluxo e parou de responder";
        break;
      }
      until = Clock::now() + timeout;
    }
  }
  std::unique_ptr<Stream> out(new Stream(impl));
  {
    LoopLock lock(impl_->loop.get());
    if (!failure.empty()) {
      impl->disconnect();
      return std::unexpected(failure);
    }
    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(impl->s)) {
      out->metrics_ = BufferMetrics{a->maxlength, a->tlength, a->prebuf, a->minreq, a->fragsize};
    }
    out->device_ = text_or_empty(pa_stream_get_device_name(impl->s));
  }
  return out;
}

namespace {
std::mutex g_client_mu;
// Lives until the static objects go; streams keep it alive past that.
std::shared_ptr<Client> g_client;
}  // namespace

std::shared_ptr<Client> client() {
  std::lock_guard g(g_client_mu);
  if (!g_client) g_client = Client::create();
  return g_client;
}

void set_client(std::shared_ptr<Client> c) {
  std::lock_guard g(g_client_mu);
  g_client = std::move(c);
}

}  // namespace velmora::pulse
