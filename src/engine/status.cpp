#include "engine/engine.hpp"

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

float frames_s(std::uint64_t frames) { return static_cast<float>(frames) * kFrameS; }

std::uint64_t wall_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

ojson engine_status_snapshot(EngineShared& slot) {
  EngineStatusCode code;
  std::string error, error_code;
  {
    std::lock_guard lock(slot.status_mu);
    code = slot.status;
    error = slot.error;
    error_code = slot.error_code;
  }

  // Defaults: what every key holds without an engine.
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
  bool passthrough = false, echo_cancel = false, speaker_echo = false, mic_poor = false;
  float echo_removed_db = 0;
  ojson mic_quality = nullptr;
  ojson sala = nullptr;

  {
    std::lock_guard lock(slot.engine_mu);
    RunningEngine* e = slot.engine.get();
    if (!e) {
      auto host = engine_links().host;
      if (host.default_device_names) {
        auto [in, out] = host.default_device_names();
        default_input = std::move(in);
        default_output = std::move(out);
      }
    } else {
      if (e->meters) {
        warnings = e->meters->warnings.get();
        wiring = e->meters->wiring.get();
        default_input = e->meters->defaultInput.get();
        default_output = e->meters->defaultOutput.get();
        mic_in_use = e->meters->micInUse.get();
        phones_in_use = e->meters->phonesInUse.get();
        cable_in_use = e->meters->cableInUse.get();
        if (auto a = e->meters->alert.get()) alert = audio::mic_alert_json(*a);
        if (auto i = e->meters->micIssue.get()) mic_issue = audio::mic_issue_json(*i);
      }
      if (auto& o = e->out_stats) {
        mic_level = o->peak.load();
        mic_rms = o->rms.load();
        mic_silent = o->silent.load();
        mic_voice = o->voice_recent.load();
        float db = o->window_rms_db.load();
        if (db != 0.0f) {
          mic_db = db;
          mic_peak_db = o->window_peak_db.load();
          mic_clip = o->window_clip.load();
        }
        out_sent = frames_s(o->chunks_sent.load());
        out_muted = frames_s(o->chunks_silenced.load());
        held_s = frames_s(o->chunks_withheld.load());
        mic_muted_s = frames_s(o->chunks_muted.load());
        dropped += o->chunks_dropped.load();
        mic_poor = o->mic_poor.load();
        mic_quality = o->read_quality();
        if (o->echo) {
          echo_cancel = o->echo->active.load();
          float r = o->echo->removed_db.load();
          echo_removed_db = std::isfinite(r) ? r : 0.0f;
          // echo_s: how long the headphones' voice could come back into the
          // microphone; removed_s: how much of that time echo was taken out.
          float echo_s = o->echo->echo_s.load();
          float removed_s = o->echo->removed_s.load();
          speaker_echo = echo_cancel && echo_s >= 4.0f && removed_s >= 0.5f * echo_s;
        }
      }
      if (auto& i = e->in_stats) {
        call_level = i->peak.load();
        in_sent = frames_s(i->chunks_sent.load());
        in_muted = frames_s(i->chunks_silenced.load());
        dropped += i->chunks_dropped.load();
      }
      if (e->voice) out_buffered = static_cast<float>(audio::queued_samples(*e->voice)) / 16000.0f;
      if (e->phones) in_buffered = static_cast<float>(audio::queued_samples(*e->phones)) / 16000.0f;
      for (const auto& q : {e->voice, e->phones, e->monitor})
        if (q) underruns += q->underruns.load();
      ptt_enabled = e->ptt != nullptr;
      if (auto& f = e->mic_flags) {
        mic_muted = f->muted.load();
        if (!f->ptt_enabled.load()) {
          ptt_active = true;
        } else if (f->ptt_active.load()) {
          ptt_active = true;
        } else if (auto until = f->ptt_release_deadline_ms.load(); until != 0) {
          ptt_active = wall_ms() < until;
        }
      }
      room = e->room_id;
      passthrough = e->original;
      if (e->room) {
        if (e->room->sala_status) sala = e->room->sala_status();
        for (const auto& q : e->room->track_queues)
          if (q) underruns += q->underruns.load();
      }
    }
  }

  ojson j = ojson::object();
  j["status"] = status_code_name(code);
  j["error"] = error;
  j["errorCode"] = error_code;
  j["warnings"] = texts(warnings);
  j["wiring"] = texts(wiring);
  j["micLevel"] = f32(mic_level);
  j["callLevel"] = f32(call_level);
  j["micRms"] = f32(mic_rms);
  j["micSilent"] = mic_silent;
  j["micDb"] = f32(mic_db);
  j["micPeakDb"] = f32(mic_peak_db);
  j["micClip"] = mic_clip;
  j["micVoice"] = mic_voice;
  j["alert"] = alert;
  j["micIssue"] = mic_issue;
  j["defaultInput"] = default_input;
  j["defaultOutput"] = default_output;
  j["micInUse"] = mic_in_use;
  j["phonesInUse"] = phones_in_use;
  j["cableInUse"] = cable_in_use;
  j["outBufferedS"] = f32(out_buffered);
  j["inBufferedS"] = f32(in_buffered);
  j["outSentS"] = f32(out_sent);
  j["inSentS"] = f32(in_sent);
  j["outMutedS"] = f32(out_muted);
  j["inMutedS"] = f32(in_muted);
  j["droppedFrames"] = dropped;
  j["underruns"] = underruns;
  j["pttEnabled"] = ptt_enabled;
  j["pttActive"] = ptt_active;
  j["heldS"] = f32(held_s);
  j["micMuted"] = mic_muted;
  j["micMutedS"] = f32(mic_muted_s);
  j["room"] = room;
  j["listeners"] = slot.listeners.load();
  j["sala"] = sala;
  j["passthrough"] = passthrough;
  j["echoCancel"] = echo_cancel;
  j["echoRemovedDb"] = f32(echo_removed_db);
  j["speakerEcho"] = speaker_echo;
  j["micQuality"] = mic_quality.is_object() ? mic_quality : ojson(nullptr);
  j["micPoor"] = mic_poor;
  j["originalLowered"] = false;
  return j;
}

void emit_engine_state(AppHandle& app, const ojson& status) {
  try {
    app.emit("vt://state", status);
  } catch (...) {
    // A view that cannot take the event does not change the status.
  }
}

}  // namespace velmora::engine
