#pragma once
// The open meeting as the views see it: one managed record behind its own lock,
// its JSON form, and the events that announce it.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::meeting {

struct Meeting {
  std::string room;         // as given to open_meeting ("new" while one is being created)
  std::string title;        // as the page reports it, empty until then
  std::uint64_t since = 0;  // milliseconds since 1970 when the window opened for this room
  std::uint32_t people = 0;
  bool muted = false;
  bool open = true;
  bool operator==(const Meeting&) const = default;
};

// The managed record. Locked only to copy or update, never across an emit or a
// window operation, and never while another lock is held.
struct MeetingState {
  mutable std::mutex mu;
  std::optional<Meeting> meeting;
};

// Registers an empty record (start-up).
void manage_meeting_state(AppHandle& app);
// The record; registers one when start-up has not (tools and tests).
std::shared_ptr<MeetingState> meeting_state(AppHandle& app);
std::optional<Meeting> current_meeting(AppHandle& app);
bool meeting_recorded(AppHandle& app);

// JSON form: "room", "since", "people", "muted", "title", "open"; the defaults
// when there is no meeting.
ojson write_meeting_state(const std::optional<Meeting>& m);

// "vt://meeting" with a copy of the state, to every window.
void emit_meeting(AppHandle& app);
// An event whose payload is one JSON string, to every window.
void emit_event_with_text(AppHandle& app, std::string_view event, const std::string& text);

std::uint64_t unix_now_ms();

}  // namespace velmora::meeting
