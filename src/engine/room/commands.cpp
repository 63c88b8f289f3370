/*
 * Turns JSON calls from the views into calls on the room functions. Each entry pairs a command
 * name with a handler that decodes one named argument, if it has one, returns the decoding error
 * at once when that fails, and only then runs the command. Results go back as ordered JSON and
 * failures as plain strings. No state is kept here; the running room is found through the app
 * handle on each call.
 */
#include "engine/room/commands.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "engine/room/room.hpp"

namespace velmora::room {

namespace {

using R = std::expected<ojson, std::string>;

// A command without a result of its own answers JSON null on success.
R done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

// A command that changes one language of the running room.
CommandEntry language_command(const char* name, const char* key,
                              std::expected<void, std::string> (*change)(AppHandle&, const std::string&)) {
  // The handler captures name and key as bare pointers and outlives this call, so both must be
  // string literals or live as long as the entry.
  CommandEntry e{name, false, [name, key, change](AppHandle& app, const json& a) -> R {
                   auto text = jr::arg<std::string>(a, key, name, jr::text_reader(jr::caps::kLanguage));
                   if (!text) return std::unexpected(text.error());
                   return done(change(app, *text));
                 }};
  e.bytes_refused_arg = key;
  return e;
}

}  // namespace

std::vector<CommandEntry> room_commands() {
  // Built apart from the list because bytes_refused_arg is set after construction.
  CommandEntry call_voice{"set_sala_call_voice", false, [](AppHandle& app, const json& a) -> R {
                            auto voice =
                                jr::arg<std::string>(a, "voice", "set_sala_call_voice", jr::text_reader(jr::caps::kId));
                            if (!voice) return std::unexpected(voice.error());
                            auto r = set_sala_call_voice(app, *voice);
                            if (!r) return std::unexpected(r.error());
                            return ojson(*r);
                          }};
  call_voice.bytes_refused_arg = "voice";
  return {
      // The room replaces whatever runs, through the engine's own start (which waits
      // for the audio thread and the lanes: the blocking pool).
      {"start_sala", true,
       [](AppHandle& app, const json& a) -> R {
         // The join is decoded here, but its contents are checked later by start_sala_blocking,
         // before anything running is stopped.
         auto join = jr::arg<SalaJoin>(a, "join", "start_sala", sala_join_from_json);
         if (!join) return std::unexpected(join.error());
         auto start = [](AppHandle& handle, const SalaJoin& j) {
           // The plan is made inside the callback, so it is built only after the previous run has
           // been stopped.
           return engine::start_engine(handle, room_join_plan(handle, j));
         };
         return start_sala_blocking(app, *join, start);
       }},
      {"new_sala_id", false, [](AppHandle&, const json&) -> R { return ojson(new_sala_id()); }},
      {"set_sala_volume", false,
       [](AppHandle& app, const json& a) -> R {
         // Answers null whether or not a room is running; without one the volume is simply not
         // applied.
         auto volume = jr::arg<float>(a, "volume", "set_sala_volume", jr::read_f32);
         if (!volume) return std::unexpected(volume.error());
         set_sala_volume(app, *volume);
         return nullptr;
       }},
      language_command("set_sala_hears", "hears", set_sala_hears),
      language_command("set_sala_speaks", "speaks", set_sala_speaks),
      std::move(call_voice),
      {"set_mic_muted", false,
       [](AppHandle& app, const json& a) -> R {
         auto muted = jr::arg<bool>(a, "muted", "set_mic_muted", jr::read_bool);
         if (!muted) return std::unexpected(muted.error());
         auto r = set_mic_muted(app, *muted);
         if (!r) return std::unexpected(r.error());
         return ojson(*r);
       }},
  };
}

}  // namespace velmora::room
