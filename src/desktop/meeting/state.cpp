/*
 * Keeps the meeting record in the application's managed state and announces it through events.
 * Access goes through meeting_state, which registers the record on first use; current_meeting
 * hands out a copy made under its lock.
 */
#include "desktop/meeting/state.hpp"

#include "base/common/json.hpp"

#include <chrono>

namespace velmora::meeting {

namespace {
std::mutex& register_mu() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void manage_meeting_state(AppHandle& app) {
  std::lock_guard lock(register_mu());
  // Check and registration share one lock, so two threads arriving together cannot both register a
  // record.
  if (!app.try_state<MeetingState>()) app.states().manage(std::make_shared<MeetingState>());
}

std::shared_ptr<MeetingState> meeting_state(AppHandle& app) {
  if (auto s = app.try_state<MeetingState>()) return s;
  manage_meeting_state(app);
  return app.try_state<MeetingState>();
}

std::optional<Meeting> current_meeting(AppHandle& app) {
  auto s = meeting_state(app);
  std::lock_guard lock(s->mu);
  return s->meeting;
}

bool meeting_recorded(AppHandle& app) { return current_meeting(app).has_value(); }

ojson write_meeting_state(const std::optional<Meeting>& m) {
  // Spelled out because a default Meeting has open set to true; without a meeting it must read
  // false.
  const Meeting none{"", "", 0, 0, false, false};
  const Meeting& v = m ? *m : none;
  ojson j = ojson::object();
  j["room"] = v.room;
  j["since"] = v.since;
  j["people"] = v.people;
  j["muted"] = v.muted;
  j["title"] = v.title;
  j["open"] = v.open;
  return j;
}

void emit_meeting(AppHandle& app) {
  // The record's lock is released once the copy is made, so a listener can read the state during
  // the emit.
  auto copy = current_meeting(app);
  try {
    app.emit("vt://meeting", write_meeting_state(copy));
  } catch (const std::exception&) {
    // A failed emit changes nothing for the meeting.
  }
}

void emit_event_with_text(AppHandle& app, std::string_view event, const std::string& text) {
  try {
    app.emit(event, ojson(text));
  } catch (const std::exception&) {}
}

std::uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace velmora::meeting
