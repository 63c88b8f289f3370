#include "engine/view_pacer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::engine {

namespace {

// The server's messages that say where something stands now.
bool is_state_type(const std::string& type) {
  return type == "partial" || type == "status" || type == "stats" || type == "room" || type == "roster";
}

std::string type_of(const json& m) {
  if (!m.is_object()) return {};
  auto t = m.find("type");
  return t != m.end() && t->is_string() ? t->get<std::string>() : std::string();
}

// Whether `newer` says at least what `older` says: every field of the older is
// there with a value of the same kind (objects compared the same way), so
// handing the views the newer alone leaves them where both would have.
bool covers(const json& newer, const json& older) {
  if (older.is_null()) return true;
  if (older.is_object()) {
    if (!newer.is_object()) return false;
    for (auto it = older.begin(); it != older.end(); ++it) {
      auto n = newer.find(it.key());
      if (n == newer.end() || !covers(*n, it.value())) return false;
    }
    return true;
  }
  if (older.is_number()) return newer.is_number();
  return newer.type() == older.type();
}

}  // namespace

ViewPacer::ViewPacer(std::chrono::milliseconds frame, std::size_t kept, std::size_t log_lines)
    : frame_(frame), kept_(std::max<std::size_t>(kept, 1)), log_lines_(std::max<std::size_t>(log_lines, 1)) {}

void ViewPacer::add_event(const std::string& lane, const json& message) {
  const std::string type = type_of(message);
  if (!is_state_type(type)) {
    add(lane, message, false, {});
    return;
  }
  // A status is about one engine (or, without one, the whole server).
  std::string key = lane + '\x1f' + type;
  if (type == "status") {
    auto e = message.find("engine");
    key += '\x1f';
    if (e != message.end()) key += e->dump();
  }
  add(lane, message, true, key);
}

void ViewPacer::add_log(const std::string& text) { add(std::string(), json(text), false, {}); }

void ViewPacer::add(std::string lane, json message, bool state, const std::string& key) {
  Lane& l = lanes_[lane];
  if (state) {
    auto found = newest_state_.find(key);
    if (found != newest_state_.end()) {
      Item& older = items_[found->second];
      if (older.alive && covers(message, older.message)) {
        older.alive = false;
        older.message = json();
        --alive_;
        --l.states;
        ++replaced_;
      }
    }
    newest_state_[key] = items_.size();
    ++l.states;
  } else {
    ++l.kept;
  }
  items_.push_back(Item{lane, std::move(message), state, true});
  ++alive_;
  if (l.kept > limit_of(lane) || l.states > kept_) leave_out_oldest(lane);
}

// Leaves out the lane's oldest message still waiting: one of its other
// messages while it has more than it keeps, a state message only when the
// states alone are too many (a server whose statuses keep changing shape).
void ViewPacer::leave_out_oldest(const std::string& lane) {
  Lane& l = lanes_[lane];
  const bool state = l.kept <= limit_of(lane);
  for (std::size_t i = state ? 0 : l.oldest; i < items_.size(); ++i) {
    Item& it = items_[i];
    if (!it.alive || it.lane != lane || it.state != state) continue;
    it.alive = false;
    it.message = json();
    --alive_;
    if (state) --l.states;
    else --l.kept;
    ++left_out_;
    // The lane's other messages before this one are gone already: the next search starts here.
    if (!state) l.oldest = i + 1;
    return;
  }
}

bool ViewPacer::due(Clock::time_point now) const { return !last_delivery_ || now - *last_delivery_ >= frame_; }

std::optional<ViewPacer::Clock::time_point> ViewPacer::next_wake() const {
  if (alive_ > 0) return last_delivery_ ? *last_delivery_ + frame_ : Clock::time_point::min();
  if (burst_last_) return *burst_last_ + kViewBurstEnd;
  return std::nullopt;
}

std::vector<ViewEvent> ViewPacer::take(Clock::time_point now) {
  std::vector<ViewEvent> out;
  out.reserve(alive_);
  for (Item& it : items_) {
    if (!it.alive) continue;
    if (it.lane.empty()) {
      out.push_back(ViewEvent{"vt://log", ojson(it.message.get<std::string>())});
      continue;
    }
    ojson p = ojson::object();
    p["direction"] = it.lane;
    p["event"] = to_ordered(it.message);
    out.push_back(ViewEvent{"vt://event", std::move(p)});
  }
  items_.clear();
  lanes_.clear();
  newest_state_.clear();
  alive_ = 0;
  last_delivery_ = now;
  return out;
}

std::vector<std::string> ViewPacer::burst_notes(Clock::time_point now, bool last) {
  std::vector<std::string> notes;
  const std::uint64_t lost = left_out_ - noted_left_out_;
  noted_left_out_ = left_out_;
  if (lost > 0) {
    if (!burst_start_) {
      burst_start_ = now;
      burst_replaced_at_start_ = replaced_;
      notes.push_back(
          "[engine] server messages are arriving faster than the views can show them: each frame hands over the "
          "newest");
    }
    burst_last_ = now;
    burst_left_out_ += lost;
  }
  if (burst_start_ && (last || now - *burst_last_ >= kViewBurstEnd)) {
    const double took = std::chrono::duration<double>(*burst_last_ - *burst_start_).count();
    notes.push_back(fmt::format(
        "[engine] {} server message(s) not shown to the views in {:.1f} s ({} more gave way to a newer one of their "
        "kind)",
        burst_left_out_, took, replaced_ - burst_replaced_at_start_));
    burst_start_.reset();
    burst_last_.reset();
    burst_left_out_ = 0;
  }
  return notes;
}

}  // namespace velmora::engine
