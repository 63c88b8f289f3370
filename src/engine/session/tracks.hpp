#pragma once
// Where a lane's received voice is played. A one-to-one lane plays into its
// player queue(s); a room lane gets frames tagged with a track number and binds
// tracks to its six players through a TrackTable. When the user changes the
// language they hear, tracks in other languages are cut and the server is told
// how much of each cut sentence was actually played.
#include "audio/contract/playback_queue.hpp"
#include "base/common/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace velmora::session {

inline constexpr std::size_t kRoomPlayers = 6;

struct PlayerSlot {
  std::uint64_t stamp = 0;
  bool bound = false;
  std::uint16_t track = 0;
};

struct TrackEntry {
  std::optional<std::int64_t> seq;
  std::string language;
  std::uint64_t samples = 0;  // queued for the track since its last "audio_start"
};

struct PlayedReport {
  std::int64_t seq = 0;
  float played_s = 0.0f;
};

// Shared by the room lane's session task (writer) and the audio output (which
// drains the players). Lock order when more than one is held: entries, slots, ended.
struct TrackTable {
  std::array<audio::QueuePtr, kRoomPlayers> players;
  std::array<audio::GainsPtr, kRoomPlayers> gains;

  std::mutex slots_mu;
  std::array<PlayerSlot, kRoomPlayers> slots;
  std::uint64_t use_counter = 0;

  std::mutex entries_mu;
  std::map<std::uint16_t, TrackEntry> entries;

  std::mutex ended_mu;
  std::set<std::uint16_t> ended;
};
using TrackTablePtr = std::shared_ptr<TrackTable>;

// Six players with gains (enabled, 1.0, 1.0), unbound slots, nothing else.
TrackTablePtr new_track_table();

// At session start: players flushed, slots unbound (stamps and counter kept),
// entries and ended emptied.
void reset_tracks(TrackTable& t);
// Every JSON message of a room session: track languages, seqs, un-ending.
void note_track_message(TrackTable& t, const json& message);
// Cuts the tracks in other languages than `lang`; reports what was played of them.
std::vector<PlayedReport> prune_for_hears(TrackTable& t, const std::string& lang);
// played_s rounded to hundredths (half away from zero); null when not finite.
json played_json(const std::vector<PlayedReport>& played);

// A room frame: "VT" + little-endian track number + PCM, or untagged PCM.
// `scratch` is reused between frames so that the steady state does not allocate.
void play_room_frame(TrackTable& t, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch);

// Little-endian 16-bit PCM bytes to samples (an odd last byte is ignored).
void pcm_bytes_to_samples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out);

}  // namespace velmora::session
