#pragma once
// What a run's news costs the views, bounded per frame. A translation server
// may send as fast as it likes; every message is handled here (the engine's
// own bookkeeping sees them all), but the views get at most one delivery a
// frame, made of:
//   - the newest of each lane's "state" messages, the ones that say where
//     something stands now (the live line "partial", the readiness "status"
//     per engine, "stats", the room summary "room", the room's "roster"): a
//     newer one of a lane replaces an older one still waiting when it says at
//     least what the older said (every field of the older is there, with a
//     value of the same kind; a status must also name the same engine), so
//     what the views end with is what every message would have left. A lane
//     holds at most `kept` of them waiting (a server whose messages keep
//     changing shape, so that none replaces another): past that the oldest
//     one that a newer message of its kind follows is left out, never the
//     newest of a kind (only a lane with more kinds waiting than it holds, a
//     server naming ever new engines, loses the oldest kind's);
//   - of everything else (sentences, captions, audio marks, errors...) the
//     newest `kept` of each lane (more new lines than a frame can show are a
//     flood, not speech), and the newest `log_lines` lines for "vt://log" (as
//     many as the views' log list holds: a run's start says a few dozen at once).
// Every message costs a bounded amount of work whatever the flood (each lane
// keeps its own waiting messages in order), and what was left out is let go
// as the flood goes on. The first item after a quiet frame goes at once, so
// news at a human pace is not held back. What is left out is counted; a burst of left-out messages is
// said in the log once as it starts and once with its count when it is over
// (a second without one). A message that only gave way to a newer one of its
// kind is counted apart: nothing of it was lost.
#include "base/common/json.hpp"
#include "base/common/view_event.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::engine {

// About thirty deliveries a second: as often as the views draw.
inline constexpr std::chrono::milliseconds kViewFrame{33};
// Of each lane's other messages a frame hands over the newest this many.
inline constexpr std::size_t kViewKeptPerFrame = 16;
// Of the log lines, the newest this many: the views' log list holds 80.
inline constexpr std::size_t kViewLogLinesPerFrame = 80;
// A burst is over after this long without a message left out.
inline constexpr std::chrono::milliseconds kViewBurstEnd{1000};
// A delivery waits while the views are still running the one before (a page
// slower than the frames keeps taking the newest, instead of a queue of
// scripts in the web process that holds back everything else it is asked,
// the bar's commands included); a view that takes nothing for this long (a
// page stuck in a script) no longer holds the deliveries back.
inline constexpr std::chrono::milliseconds kViewStallLimit{1000};
// How often the views are asked whether they are ready, while something waits.
inline constexpr std::chrono::milliseconds kViewReadyPoll{8};

class ViewPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ViewPacer(std::chrono::milliseconds frame = kViewFrame, std::size_t kept = kViewKeptPerFrame,
                     std::size_t log_lines = kViewLogLinesPerFrame);

  // A server message of a lane, for "vt://event".
  void add_event(const std::string& lane, const json& message);
  // A line for "vt://log".
  void add_log(const std::string& text);

  bool empty() const { return alive_ == 0; }
  // Whether what waits may go now: a frame has passed since the last delivery.
  bool due(Clock::time_point now) const;
  // When the last delivery was taken (nothing before the first).
  std::optional<Clock::time_point> last_delivery() const { return last_delivery_; }
  // When the pacer wants to be asked again: the next delivery while something
  // waits, else the end of a burst still open; nothing when neither.
  std::optional<Clock::time_point> next_wake() const;
  // What waits, in arrival order, as the views' events (nothing is left waiting).
  std::vector<ViewEvent> take(Clock::time_point now);
  // The log lines a burst calls for by now: its start, and its end with the
  // count (at once when this is the `last` delivery).
  std::vector<std::string> burst_notes(Clock::time_point now, bool last = false);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Item {
    json message;      // a log line's text as a JSON string; null once left out
    std::size_t lane;  // in lanes_
    std::size_t kind;  // in newest_of_kind_ for a state message, else kNone
    bool alive = true;
  };
  struct Lane {
    std::string name;  // "" for the log lines
    std::size_t limit;
    std::deque<std::size_t> others;   // its other messages waiting, oldest first
    std::vector<std::size_t> states;  // its state messages waiting, oldest first (at most kept_ + 1)
  };
  std::size_t lane_of(const std::string& name);
  void add(std::size_t lane, json message, std::size_t kind);
  void drop(std::size_t item);
  void leave_out_state(Lane& lane);
  void compact();

  std::chrono::milliseconds frame_;
  std::size_t kept_, log_lines_;
  // Every message since the last delivery in arrival order, left-out ones
  // included until the next compaction.
  std::vector<Item> items_;
  std::size_t alive_ = 0;
  std::vector<Lane> lanes_;
  std::unordered_map<std::string, std::size_t> lane_index_;
  // Per kind of state message (lane, type and, for a status, its engine): the
  // newest of it waiting, or kNone.
  std::unordered_map<std::string, std::size_t> kind_index_;
  std::vector<std::size_t> newest_of_kind_;
  std::optional<Clock::time_point> last_delivery_;

  std::uint64_t left_out_ = 0, replaced_ = 0;
  std::uint64_t noted_left_out_ = 0, noted_replaced_ = 0;  // as burst_notes last saw them
  // The burst under way: when it started, when a message was last left out, and its counts.
  std::optional<Clock::time_point> burst_start_, burst_last_;
  std::uint64_t burst_left_out_ = 0, burst_replaced_at_start_ = 0;
};

}  // namespace velmora::engine
