/*
 * Turns stream trouble into counters and log lines. The error callback only bumps a shared atomic
 * for xruns; a watcher later compares that count with the value it last handled and logs the
 * difference, per call or per burst. Message counting finds a fixed text in a child's output
 * across split reads.
 */
#include "audio/devices/stream_errors.hpp"

#include "base/log/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::audio {

namespace {

// Stream records carry the target of the streams module.
spdlog::logger& streams_log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("audio::streams");
  return *lg;
}

}  // namespace

void on_stream_error(const StreamErrorContext& ctx, const StreamError& err) {
  if (err.kind == StreamErrorKind::Xrun) {
    if (ctx.xruns) ctx.xruns->fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if ((err.kind == StreamErrorKind::DeviceNotAvailable || err.kind == StreamErrorKind::StreamInvalidated) && ctx.lost)
    ctx.lost->store(true);
  streams_log().error("[audio:{}] stream error: {}", ctx.label, err.text);
}

void report_xruns(const XrunCounter& xruns, uint64_t& reported, std::string_view label, std::string_view what) {
  if (!xruns) return;
  const uint64_t now = xruns->load(std::memory_order_relaxed);
  if (now == reported) return;
  streams_log().warn("[audio:{}] {} x{}", label, what, now - reported);
  reported = now;
}

uint64_t report_xrun_burst(uint64_t counted, XrunLog& log, std::atomic<uint64_t>* stats, std::string_view label,
                           std::string_view what, std::chrono::steady_clock::time_point now) {
  // A counter that went back, say from 7 to 0, yields 0 instead of wrapping round, and `reported`
  // then follows it down.
  const uint64_t fresh = counted > log.reported ? counted - log.reported : 0;
  log.reported = counted;
  if (fresh > 0) {
    if (stats) stats->fetch_add(fresh, std::memory_order_relaxed);
    if (log.burst == 0) {
      streams_log().warn("[audio:{}] {}", label, what);
      log.first = now;
    }
    log.burst += fresh;
    log.last = now;
    return fresh;
  }
  // Three xruns at 0 s and two at 1.5 s are summed up from 3.5 s on as "x5 em 1.5 s". A lone xrun
  // gets no summary, as its first warning said it all.
  if (log.burst > 0 && now - log.last >= kBurstQuiet) {
    if (log.burst > 1) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(log.last - log.first).count();
      streams_log().warn("[audio:{}] {} x{} em {:.1f} s", label, what, log.burst, static_cast<double>(ms) / 1000.0);
    }
    log.burst = 0;
  }
  return 0;
}

uint64_t MessageCounter::feed(std::string_view bytes) {
  if (needle_.empty()) return 0;
  tail_.append(bytes);
  uint64_t n = 0;
  size_t at = 0;
  for (size_t hit; (hit = tail_.find(needle_, at)) != std::string::npos; at = hit + needle_.size()) ++n;
  // Keep only what may be the start of a message cut by this read.
  const size_t keep = std::min(tail_.size() - at, needle_.size() - 1);
  tail_.erase(0, tail_.size() - keep);
  return n;
}

uint64_t MessageCounter::drain(int fd) {
  if (fd < 0) return 0;
  char buf[4096];
  uint64_t n = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      n += feed(std::string_view(buf, static_cast<size_t>(r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return n;  // nothing more now (EAGAIN), or the child is gone
  }
}

}  // namespace velmora::audio
