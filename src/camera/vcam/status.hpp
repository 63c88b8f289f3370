#pragma once
// The camera's public status, as the views read it (command `vcam_status`) and
// receive it (event "vcam-status"), with its enumerations, its error codes and
// the text forms used in log records.
#include "base/common/quoted.hpp"
#include "base/common/json_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::vcam {

enum class Backend : std::uint8_t { Mf = 0, Dshow = 1, Macos = 2, V4l2 = 3, None = 4 };

enum class VcamState : std::uint8_t {
  Off = 0,
  Starting = 1,
  Live = 2,
  Original = 3,
  Busy = 4,
  Error = 5,
  NotInstalled = 6,
  NeedsApproval = 7,
  Privacy = 8,
  NoCamera = 9,
};

enum class Source : std::uint8_t { Camera = 0, OwnAvatar = 1, BankAvatar = 2 };

// State of the link to the face-render server, and how timely its video is.
enum class FaceState : std::uint8_t { Off = 0, Starting = 1, Live = 2, Busy = 3, Error = 4 };
enum class FaceVideo : std::uint8_t { Ok = 0, Late = 1, Fallback = 2 };

std::string_view backend_json(Backend b);       // "v4l2"
std::string_view backend_log_name(Backend b);   // "V4l2"
std::string_view state_json(VcamState s);       // "notInstalled"
std::string_view state_log_name(VcamState s);   // "NotInstalled"
std::string_view face_json(FaceState f);        // "off"
std::string_view face_video_json(FaceVideo v);  // "ok"

// The last camera error as the views see it: {"code", "support"}.
struct VcamError {
  std::string code;     // "missing", "denied", "failed", "privacy", "unsupported", "noCamera", "inUse"
  std::string support;  // "V-VC01" .. "V-VC09"
  bool operator==(const VcamError&) const = default;
};

// The failures the camera names by number (installation, output, webcam). A
// webcam held by another application has no kind: see `in_use_error`.
enum class ErrorKind : std::uint8_t {
  Missing = 0,  // the loopback module or device is missing
  Denied = 1,   // authorisation refused
  Failed = 2,
  TaskFailed = 3,   // also what an output device that cannot be opened reports
  Privacy = 4,      // the system refused the webcam
  Unsupported = 5,  // the platform lacks what the operation needs
  OtherFailure = 6,
  NoCamera = 7,  // no webcam exists
};

// Support code of a kind: "V-VC01".."V-VC08" for kinds 0..7, "V-VC04" for any other value.
std::string vcam_error_code(unsigned kind);
// {code, support} of a kind; an unknown kind is a generic failure.
VcamError vcam_error(ErrorKind kind);
VcamError vcam_error(unsigned kind);
// A webcam held by another application: {"inUse", "V-VC09"}.
VcamError in_use_error();

struct VcamStatus {
  bool supported = false;
  bool installed = false;
  Backend backend = Backend::V4l2;
  bool enabled = false;
  VcamState state = VcamState::Off;
  Source source = Source::Camera;
  std::optional<std::string> camera_id;
  bool in_use = false;
  bool avatar_ready = false;
  bool bank_ready = false;
  std::optional<std::string> bank_avatar;
  FaceState face = FaceState::Off;
  FaceVideo face_video = FaceVideo::Ok;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint32_t fps = 0;
  std::uint32_t delay_ms = 0;
  std::uint32_t delay_target_ms = 0;
  std::optional<VcamError> error;
  std::string setup_command;

  bool operator==(const VcamStatus&) const = default;
};

// True when any of the twenty fields differs.
bool vcam_status_changed(const VcamStatus& a, const VcamStatus& b);

// The status as the views get it: twenty keys in declared order, enums as their
// texts, absent texts and no error as null.
ojson write_vcam_status(const VcamStatus& s);
// The same, serialised for a reply.
std::string build_vcam_status(const VcamStatus& s);

// Debug form of an error for log records: None, or
// Some(VcamError { code: "failed", support: "V-VC04" }).
std::string error_debug(const std::optional<VcamError>& e);

}  // namespace velmora::vcam
