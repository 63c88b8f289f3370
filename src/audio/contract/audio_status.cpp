#include "audio/contract/audio_status.hpp"

#include <algorithm>

namespace velmora::audio {

void AudioStatus::add_call_kind(const std::string& kind) {
  callKinds.with([&](std::vector<std::string>& v) {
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
    ojson e = ojson::array();
    e.push_back(c.name);
    e.push_back(f32_view_o(c.level));
    cands.push_back(std::move(e));
  }
  o["candidates"] = std::move(cands);
  o["message"] = alert.message;
  return o;
}

ojson AudioStatus::to_json() const {
  ojson o = ojson::object();
  o["warnings"] = warnings.get();
  o["wiring"] = wiring.get();
  o["defaultInput"] = defaultInput.get();
  o["defaultOutput"] = defaultOutput.get();
  o["micInUse"] = micInUse.get();
  o["phonesInUse"] = phonesInUse.get();
  o["cableInUse"] = cableInUse.get();
  auto issue = micIssue.get();
  o["micIssue"] = issue ? mic_issue_json(*issue) : ojson(nullptr);
  auto a = alert.get();
  o["alert"] = a ? mic_alert_json(*a) : ojson(nullptr);
  return o;
}

}  // namespace velmora::audio
