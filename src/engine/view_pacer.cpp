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
  const std::size_t l = lane_of(lane);
  const std::string type = type_of(message);
  if (!is_state_type(type)) {
    add(l, message, kNone);
    return;
  }
  // A status is about one engine (or, without one, the whole server).
  std::string key = lane + '\x1f' + type;
  if (type == "status") {
    auto e = message.find("engine");
    key += '\x1f';
    if (e != message.end()) key += e->dump();
  }
  auto [k, fresh] = kind_index_.try_emplace(std::move(key), newest_of_kind_.size());
  if (fresh) newest_of_kind_.push_back(kNone);
  add(l, message, k->second);
}

void ViewPacer::add_log(const std::string& text) { add(lane_of(std::string()), json(text), kNone); }

std::size_t ViewPacer::lane_of(const std::string& name) {
  auto [it, fresh] = lane_index_.try_emplace(name, lanes_.size());
  if (fresh) lanes_.push_back(Lane{name, name.empty() ? log_lines_ : kept_, {}, {}});
  return it->second;
}

void ViewPacer::add(std::size_t lane, json message, std::size_t kind) {
  Lane& l = lanes_[lane];
  const std::size_t at = items_.size();
  if (kind != kNone) {
    std::size_t& newest = newest_of_kind_[kind];
    if (newest != kNone && items_[newest].alive && covers(message, items_[newest].message)) {
      l.states.erase(std::find(l.states.begin(), l.states.end(), newest));
      drop(newest);
      ++replaced_;
    }
    newest = at;
    l.states.push_back(at);
  } else {
    l.others.push_back(at);
  }
  items_.push_back(Item{std::move(message), lane, kind, true});
  ++alive_;
  if (l.others.size() > l.limit) {
    drop(l.others.front());
    l.others.pop_front();
    ++left_out_;
  }
  if (l.states.size() > kept_) leave_out_state(l);
  // What was left out goes once it outnumbers what waits: the scan at the
  // delivery and the memory stay in proportion to what the views get.
  if (items_.size() >= 2 * alive_ + 256) compact();
}

void ViewPacer::drop(std::size_t item) {
  Item& it = items_[item];
  it.alive = false;
  it.message = json();
  --alive_;
}

// Leaves out the lane's oldest state message that a newer one of its kind
// follows: the views still get where every kind stands now. When each one
// waiting is the newest of its kind, the oldest goes (the bound holds).
void ViewPacer::leave_out_state(Lane& lane) {
  auto victim = lane.states.begin();
  for (auto it = lane.states.begin(); it != lane.states.end(); ++it) {
    if (newest_of_kind_[items_[*it].kind] != *it) {
      victim = it;
      break;
    }
  }
  drop(*victim);
  lane.states.erase(victim);
  ++left_out_;
}

void ViewPacer::compact() {
  std::vector<std::size_t> moved(items_.size(), kNone);
  std::size_t n = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].alive) continue;
    moved[i] = n;
    if (n != i) items_[n] = std::move(items_[i]);
    ++n;
  }
  items_.resize(n);
  for (Lane& l : lanes_) {
    for (auto& i : l.others) i = moved[i];
    for (auto& i : l.states) i = moved[i];
  }
  for (auto& i : newest_of_kind_)
    if (i != kNone) i = moved[i];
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
    const std::string& lane = lanes_[it.lane].name;
    if (lane.empty()) {
      out.push_back(ViewEvent{"vt://log", ojson(it.message.get<std::string>())});
      continue;
    }
    ojson p = ojson::object();
    p["direction"] = lane;
    p["event"] = to_ordered(it.message);
    out.push_back(ViewEvent{"vt://event", std::move(p)});
  }
  items_.clear();
  lanes_.clear();
  lane_index_.clear();
  kind_index_.clear();
  newest_of_kind_.clear();
  alive_ = 0;
  last_delivery_ = now;
  return out;
}

std::vector<std::string> ViewPacer::burst_notes(Clock::time_point now, bool last) {
  std::vector<std::string> notes;
  const std::uint64_t lost = left_out_ - noted_left_out_;
  const std::uint64_t replaced_before = noted_replaced_;
  noted_left_out_ = left_out_;
  noted_replaced_ = replaced_;
  if (lost > 0) {
    if (!burst_start_) {
      burst_start_ = now;
      // The frame that started it counts too.
      burst_replaced_at_start_ = replaced_before;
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
