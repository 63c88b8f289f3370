/*
 * Turns the audio thread's findings into the JSON the engine status carries. Absent issues and
 * alerts become null, so their keys are present either way.
 */
#include "audio/contract/audio_status.hpp"

#include <algorithm>

namespace velmora::audio {

void AudioStatus::add_call_kind(const std::string& kind) {
  // The search and the insertion run under one lock, so two threads adding the same kind cannot
  // both insert it.
  call_kinds.with([&](std::vector<std::string>& v) {
    if (std::find(v.begin(), v.end(), kind) == v.end()) v.push_back(kind);
    return 0;
  });
}

ojson mic_issue_json(const MicIssue& issue) {
  ojson o = ojson::object();
  o["kind"] = issue.kind;
  o["device"] = issue.device;
  o["wanted"] = issue.wanted;
  return o;
}

ojson mic_alert_json(const MicAlert& alert) {
  ojson o = ojson::object();
  o["device"] = alert.device;
  o["suggested"] = alert.suggested;
  ojson cands = ojson::array();
  for (const auto& c : alert.candidates) {
    // A candidate is written as a pair, name then level, not as an object with keys.
    ojson e = ojson::array();
    e.push_back(c.name);
    e.push_back(f32_view_o(c.level));
    cands.push_back(std::move(e));
  }
  o["candidates"] = std::move(cands);
  o["message"] = alert.message;
  return o;
}

// Each field is copied under its own lock, so a write during the call can leave older and newer
// values side by side.
ojson AudioStatus::to_json() const {
  ojson o = ojson::object();
  o["warnings"] = warnings.get();
  o["wiring"] = wiring.get();
  o["defaultInput"] = default_input.get();
  o["defaultOutput"] = default_output.get();
  o["micInUse"] = mic_in_use.get();
  o["phonesInUse"] = phones_in_use.get();
  o["cableInUse"] = cable_in_use.get();
  auto issue = mic_issue.get();
  o["micIssue"] = issue ? mic_issue_json(*issue) : ojson(nullptr);
  auto a = alert.get();
  o["alert"] = a ? mic_alert_json(*a) : ojson(nullptr);
  return o;
}

}  // namespace velmora::audio
