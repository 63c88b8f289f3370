/*
 * Routes received voice frames to a fixed set of players and counts what each track was given.
 * JSON messages create the track entries with their language and seq, while audio frames bind
 * tracks to slots and add to the sample counts. A change of language uses both to cut tracks,
 * report how much was played and put the cut tracks in the ended set. Frames of an ended track are
 * dropped until a new "audio_start" arrives for it. The slots, entries and ended set each have
 * their own mutex.
 */
#include "engine/session/tracks.hpp"

#include "base/common/json.hpp"

#include <cmath>

namespace velmora::session {

TrackTablePtr new_track_table() {
  auto t = std::make_shared<TrackTable>();
  for (std::size_t i = 0; i < kRoomPlayers; ++i) {
    t->players[i] = audio::new_playback_queue();
    t->gains[i] = audio::new_output_gains(true, 1.0f, 1.0f);
  }
  return t;
}

void reset_tracks(TrackTable& t) {
  for (auto& p : t.players) audio::clear_playback_queue(*p);
  {
    std::lock_guard lock(t.slots_mu);
    for (auto& s : t.slots) s.bound = false;
  }
  {
    std::lock_guard lock(t.entries_mu);
    t.entries.clear();
  }
  std::lock_guard lock(t.ended_mu);
  t.ended.clear();
}

namespace {
// Gives nothing for a missing key or a value that is not an integer, so 3.0 and "3" are both
// refused.
std::optional<std::int64_t> integer_at(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}
}  // namespace

void note_track_message(TrackTable& t, const json& m) {
  if (!m.is_object()) return;
  auto track = integer_at(m, "track");
  if (!track || *track < 0 || *track > 65535) return;
  auto tn = static_cast<std::uint16_t>(*track);
  bool start = false;
  {
    std::lock_guard lock(t.entries_mu);
    // Any object with a valid track number creates the entry, even without a language. Frames are
    // counted only for tracks that have one.
    TrackEntry& e = t.entries[tn];
    auto lang = m.find("lang");
    if (lang != m.end() && lang->is_string()) e.language = lang->get<std::string>();
    auto type = m.find("type");
    if (type != m.end() && type->is_string() && *type == "audio_start") {
      start = true;
      e.seq = integer_at(m, "seq");
      // The count restarts with each sentence, so a later report measures this seq alone.
      e.samples = 0;
    }
  }
  if (start) {
    std::lock_guard lock(t.ended_mu);
    t.ended.erase(tn);
  }
}

std::vector<PlayedReport> prune_for_hears(TrackTable& t, const std::string& lang) {
  std::vector<PlayedReport> out;
  // Held to the end, so no message can change a language between the cutting of the players and
  // the removal of the entries.
  std::lock_guard entries_lock(t.entries_mu);
  {
    std::lock_guard slots_lock(t.slots_mu);
    for (std::size_t i = 0; i < kRoomPlayers; ++i) {
      PlayerSlot& s = t.slots[i];
      if (!s.bound) continue;
      auto it = t.entries.find(s.track);
      // A track whose language is still unknown keeps playing.
      if (it == t.entries.end() || it->second.language.empty() || it->second.language == lang) continue;
      std::uint64_t waiting = audio::queued_samples(*t.players[i]);
      // A report needs a seq and audio still waiting; a sentence already played out is cut without
      // one.
      if (it->second.seq && waiting > 0) {
        // Samples counted since audio_start can be fewer than those waiting when
        // the player still holds audio from before; never below zero.
        std::uint64_t played = it->second.samples > waiting ? it->second.samples - waiting : 0;
        // With 48000 samples counted and 16000 still waiting, 32000 were played, which is 2.0
        // seconds at 16 kHz.
        out.push_back({*it->second.seq, static_cast<float>(static_cast<double>(played) / 16000.0)});
      }
      audio::clear_playback_queue(*t.players[i]);
      s.bound = false;
    }
  }
  std::lock_guard ended_lock(t.ended_mu);
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    if (!it->second.language.empty() && it->second.language != lang) {
      // Marked as ended so that late frames of the cut track cannot bind a player again.
      t.ended.insert(it->first);
      it = t.entries.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

json played_json(const std::vector<PlayedReport>& played) {
  json arr = json::array();
  for (const auto& p : played) {
    json item = json::object();
    double v = static_cast<double>(p.played_s);
    // Works in hundredths: 1.237 becomes 123.7, rounds to 124 and is written as 1.24.
    if (std::isfinite(v)) item["played_s"] = std::round(v * 100.0) / 100.0;
    else item["played_s"] = nullptr;
    item["seq"] = p.seq;
    arr.push_back(std::move(item));
  }
  return arr;
}

void pcm_bytes_to_samples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out) {
  std::size_t n = bytes.size() / 2;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
    auto v = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = static_cast<std::int16_t>(v);
  }
}

void play_room_frame(TrackTable& t, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch) {
  bool tagged = frame.size() >= 4 && frame[0] == 'V' && frame[1] == 'T';
  if (!tagged) {
    pcm_bytes_to_samples(frame, scratch);
    // Untagged audio goes to the first player without binding its slot or counting samples.
    audio::append_samples(*t.players[0], scratch);
    return;
  }
  auto track = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
  {
    // This function releases each mutex before taking the next, so its order cannot clash with
    // code that nests them.
    std::lock_guard lock(t.ended_mu);
    if (t.ended.count(track)) return;
  }
  pcm_bytes_to_samples(frame.subspan(4), scratch);
  std::size_t chosen = 0;
  {
    std::lock_guard lock(t.slots_mu);
    std::uint64_t stamp = ++t.use_counter;
    std::optional<std::size_t> pick;
    // A track keeps the player it already has, so its frames stay in order in one queue.
    for (std::size_t i = 0; i < kRoomPlayers; ++i)
      if (t.slots[i].bound && t.slots[i].track == track) pick = i;
    if (!pick) {
      // Next choice is the first player that is unbound or has run dry. When all are busy, the one
      // whose last frame is oldest gives way: with stamps 9, 4, 7, 8, 6, 5 the second player is
      // taken.
      for (std::size_t i = 0; i < kRoomPlayers && !pick; ++i)
        if (!t.slots[i].bound || audio::queued_samples(*t.players[i]) == 0) pick = i;
      if (!pick) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < kRoomPlayers; ++i)
          if (t.slots[i].stamp < t.slots[best].stamp) best = i;
        pick = best;
      }
      PlayerSlot& s = t.slots[*pick];
      // Audio of the displaced track must go, or the new voice would wait behind it.
      if (s.bound && s.track != track) audio::clear_playback_queue(*t.players[*pick]);
      s.bound = true;
      s.track = track;
    }
    t.slots[*pick].stamp = stamp;
    chosen = *pick;
  }
  audio::append_samples(*t.players[chosen], scratch);
  std::lock_guard lock(t.entries_mu);
  auto it = t.entries.find(track);
  if (it != t.entries.end()) it->second.samples += scratch.size();
}

}  // namespace velmora::session
