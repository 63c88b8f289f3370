/*
 * Builds the engine's status record and sends it to the views. A snapshot starts from defaults,
 * copies the slot's status, then fills in readings from the running engine or, without one, the
 * default devices and launch progress. Listeners and session states are added last, and the result
 * is written out as ordered JSON. The slot's locks are taken one after another, so the parts may
 * come from slightly different moments.
 */
#include "engine/internal.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace velmora::engine {

namespace {

constexpr float kFrameS = 0.02f;

ojson f32(float v) { return f32_view_o(v); }

ojson texts(const std::vector<std::string>& v) {
  ojson a = ojson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// Each frame lasts 20 ms, so 150 frames give 3 seconds.
float frames_s(std::uint64_t frames) { return static_cast<float>(frames) * kFrameS; }

// Wall-clock time, because it is compared with the push-to-talk release deadline. A time before
// 1970 becomes 0.
std::uint64_t wall_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Every value of the snapshot, with what each holds without an engine.
struct StatusFields {
  EngineStatusCode code = EngineStatusCode::Idle;
  std::string error, error_code;
  std::vector<std::string> warnings, wiring;
  float mic_level = 0, call_level = 0, mic_rms = 0;
  bool mic_silent = false, mic_clip = false, mic_voice = false;
  float mic_db = -90.0f, mic_peak_db = -90.0f;
  ojson alert = nullptr, mic_issue = nullptr;
  std::string default_input, default_output, mic_in_use, phones_in_use, cable_in_use;
  float out_buffered = 0, in_buffered = 0, out_sent = 0, in_sent = 0, out_muted = 0, in_muted = 0;
  std::uint64_t dropped = 0, underruns = 0;
  bool ptt_enabled = false, ptt_active = false, mic_muted = false;
  float held_s = 0, mic_muted_s = 0;
  std::string room;
  std::uint32_t listeners = 0;
  ojson room_status = nullptr;
  bool passthrough = false, echo_cancel = false, speaker_echo = false, mic_poor = false;
  float echo_removed_db = 0;
  ojson mic_quality = nullptr;
  ojson sessions = nullptr;
};

// What the audio thread says about the devices it uses.
void read_devices(const audio::AudioStatus& m, StatusFields& f) {
  f.warnings = m.warnings.get();
  f.wiring = m.wiring.get();
  f.default_input = m.default_input.get();
  f.default_output = m.default_output.get();
  f.mic_in_use = m.mic_in_use.get();
  f.phones_in_use = m.phones_in_use.get();
  f.cable_in_use = m.cable_in_use.get();
  // Without an alert or issue the field stays null, which the views receive as JSON null.
  if (auto a = m.alert.get()) f.alert = audio::mic_alert_json(*a);
  if (auto i = m.mic_issue.get()) f.mic_issue = audio::mic_issue_json(*i);
}

// The microphone's levels, counters, rating and echo.
void read_mic(const audio::CaptureStats& o, StatusFields& f) {
  f.mic_level = o.peak.load();
  f.mic_rms = o.rms.load();
  f.mic_silent = o.silent.load();
  f.mic_voice = o.voice_recent.load();
  // Exactly 0.0 is taken as no window measured yet: level and peak then stay at -90 and clip stays
  // false, instead of showing full scale.
  if (float db = o.window_rms_db.load(); db != 0.0f) {
    f.mic_db = db;
    f.mic_peak_db = o.window_peak_db.load();
    f.mic_clip = o.window_clip.load();
  }
  f.out_sent = frames_s(o.chunks_sent.load());
  f.out_muted = frames_s(o.chunks_silenced.load());
  f.held_s = frames_s(o.chunks_withheld.load());
  f.mic_muted_s = frames_s(o.chunks_muted.load());
  // Added, not assigned, because the microphone and the call side share one total.
  f.dropped += o.chunks_dropped.load();
  f.mic_poor = o.mic_poor.load();
  f.mic_quality = o.read_quality();
  if (o.echo) {
    f.echo_cancel = o.echo->active.load();
    float r = o.echo->removed_db.load();
    // JSON has no infinity or NaN, so a reading that is not finite is shown as no reduction.
    f.echo_removed_db = std::isfinite(r) ? r : 0.0f;
    // echo_s: how long the headphones' voice could come back into the
    // microphone; removed_s: how much of that time echo was taken out.
    float echo_s = o.echo->echo_s.load();
    float removed_s = o.echo->removed_s.load();
    // Needs active cancelling, at least 4 seconds of possible echo, and echo removed in half of
    // that time or more. With 6 seconds, 3 removed is enough and 2.9 is not; with 3.9 seconds the
    // answer is no whatever was removed.
    f.speaker_echo = f.echo_cancel && echo_s >= 4.0f && removed_s >= 0.5f * echo_s;
  }
}

// The call side's level and counters.
void read_call(const audio::CaptureStats& i, StatusFields& f) {
  f.call_level = i.peak.load();
  f.in_sent = frames_s(i.chunks_sent.load());
  f.in_muted = frames_s(i.chunks_silenced.load());
  f.dropped += i.chunks_dropped.load();
}

// What waits in the playback queues, and the underruns of every queue played.
void read_queues(const RunningEngine& e, StatusFields& f) {
  // Queues hold 16 kHz samples, so 8000 waiting are 0.5 seconds. A missing queue leaves the value
  // at 0.
  if (e.voice) f.out_buffered = static_cast<float>(audio::queued_samples(*e.voice)) / 16000.0f;
  if (e.phones) f.in_buffered = static_cast<float>(audio::queued_samples(*e.phones)) / 16000.0f;
  for (const auto& q : {e.voice, e.phones, e.monitor})
    if (q) f.underruns += q->underruns.load();
  // A room run has its own track queues, and their underruns join the same total.
  if (e.room)
    for (const auto& q : e.room->track_queues)
      if (q) f.underruns += q->underruns.load();
}

// Push-to-talk and mute: the microphone counts as active when push-to-talk is
// off, held, or within its release delay.
void read_talk(const RunningEngine& e, StatusFields& f) {
  // Whether push-to-talk exists comes from the run itself, so it is reported even when there are
  // no microphone flags. Mute and activity need the flags.
  f.ptt_enabled = e.ptt != nullptr;
  const auto& flags = e.mic_flags;
  if (!flags) return;
  f.mic_muted = flags->muted.load();
  if (!flags->ptt_enabled.load() || flags->ptt_active.load()) {
    f.ptt_active = true;
  } else if (auto until = flags->ptt_release_deadline_ms.load(); until != 0) {
    f.ptt_active = wall_ms() < until;
  }
}

// Each source may be absent, and its fields then keep their defaults. The two capture sides must
// both add to the dropped count, so neither reader may reset it.
void read_run(const RunningEngine& e, StatusFields& f) {
  if (e.meters) read_devices(*e.meters, f);
  if (e.out_stats) read_mic(*e.out_stats, f);
  if (e.in_stats) read_call(*e.in_stats, f);
  read_queues(e, f);
  read_talk(e, f);
  f.room = e.room_id;
  f.passthrough = e.original;
  // Called while the snapshot holds engine_mu, so this callback must not take that lock.
  if (e.room && e.room->room_status) f.room_status = e.room->room_status();
}

// The views' record, keys in their fixed order.
ojson status_json(const StatusFields& f) {
  // The ordered JSON type keeps keys in the order they are added, so moving a line here moves the
  // key in the output.
  ojson j = ojson::object();
  j["status"] = status_code_name(f.code);
  j["error"] = f.error;
  j["errorCode"] = f.error_code;
  j["warnings"] = texts(f.warnings);
  j["wiring"] = texts(f.wiring);
  j["micLevel"] = f32(f.mic_level);
  j["callLevel"] = f32(f.call_level);
  j["micRms"] = f32(f.mic_rms);
  j["micSilent"] = f.mic_silent;
  j["micDb"] = f32(f.mic_db);
  j["micPeakDb"] = f32(f.mic_peak_db);
  j["micClip"] = f.mic_clip;
  j["micVoice"] = f.mic_voice;
  j["alert"] = f.alert;
  j["micIssue"] = f.mic_issue;
  j["defaultInput"] = f.default_input;
  j["defaultOutput"] = f.default_output;
  j["micInUse"] = f.mic_in_use;
  j["phonesInUse"] = f.phones_in_use;
  j["cableInUse"] = f.cable_in_use;
  j["outBufferedS"] = f32(f.out_buffered);
  j["inBufferedS"] = f32(f.in_buffered);
  j["outSentS"] = f32(f.out_sent);
  j["inSentS"] = f32(f.in_sent);
  j["outMutedS"] = f32(f.out_muted);
  j["inMutedS"] = f32(f.in_muted);
  j["droppedFrames"] = f.dropped;
  j["underruns"] = f.underruns;
  j["pttEnabled"] = f.ptt_enabled;
  j["pttActive"] = f.ptt_active;
  j["heldS"] = f32(f.held_s);
  j["micMuted"] = f.mic_muted;
  j["micMutedS"] = f32(f.mic_muted_s);
  j["room"] = f.room;
  j["listeners"] = f.listeners;
  j["sala"] = f.room_status;
  j["passthrough"] = f.passthrough;
  j["echoCancel"] = f.echo_cancel;
  j["echoRemovedDb"] = f32(f.echo_removed_db);
  j["speakerEcho"] = f.speaker_echo;
  // Anything but an object is sent as null, so views have just two forms to handle.
  j["micQuality"] = f.mic_quality.is_object() ? f.mic_quality : ojson(nullptr);
  j["micPoor"] = f.mic_poor;
  j["originalLowered"] = false;
  j["sessions"] = f.sessions;
  return j;
}

}  // namespace

ojson engine_status_snapshot(EngineShared& slot) {
  StatusFields f;
  {
    // Status and error are copied together, so a snapshot cannot pair a new status with an older
    // error.
    std::lock_guard lock(slot.status_mu);
    f.code = slot.status;
    f.error = slot.error;
    f.error_code = slot.error_code;
  }
  {
    // Held during the whole read, because the plain pointer is good only while the slot cannot
    // replace its engine.
    std::lock_guard lock(slot.engine_mu);
    if (const RunningEngine* e = slot.engine.get()) {
      read_run(*e, f);
    } else {
      if (auto host = engine_links().host; host.default_device_names)
        std::tie(f.default_input, f.default_output) = host.default_device_names();
      // A start under way says which step the audio is at, and for how long
      // it has been starting (a slow sound server takes many seconds).
      if (slot.launch_progress) {
        const std::string doing = slot.launch_progress->doing();
        const auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - slot.launch_began);
        // The step is shown as a warning with whole seconds, rounded down: 7.9 seconds reads as 7.
        // A step without text adds nothing.
        if (!doing.empty()) f.warnings.push_back(fmt::format("iniciando o áudio ({} s): {}", secs.count(), doing));
      }
    }
  }
  f.listeners = slot.listeners.load();
  f.sessions = ojson::object();
  {
    std::lock_guard lock(slot.sessions_mu);
    // The three keys are present in every snapshot, with null for a direction that has no session.
    // Sessions under other names are not copied.
    for (const char* dir : {"out", "in", "room"}) {
      auto it = slot.sessions.find(dir);
      f.sessions[dir] = it != slot.sessions.end() ? it->second : ojson(nullptr);
    }
  }
  return status_json(f);
}

void emit_engine_state(AppHandle& app, const ojson& status) {
  // Status changes are announced from the engine's own paths, so an exception let out here would
  // interrupt the start or stop that caused it.
  try {
    app.emit("vt://state", status);
  } catch (...) {
    // A view that cannot take the event does not change the status.
  }
}

}  // namespace velmora::engine
