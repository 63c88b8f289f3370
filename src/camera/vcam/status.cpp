/*
 * Turns the camera status and its errors into the texts that views and log records read.
 * Enumerators and error kinds serve as indexes into constant tables, with a fallback for values
 * outside them. The status writer builds one JSON object from those texts and the plain fields,
 * and the string form is that same object serialised, so the event and the reply cannot drift
 * apart.
 */
#include "camera/vcam/status.hpp"

#include "base/common/json.hpp"

#include <array>
#include <fmt/format.h>

namespace velmora::vcam {

namespace {
// The enumerator's number is the index, so a table must list its names in the enum's order. A
// value past the end, such as 10 for a table of ten, gives "?" instead of reading outside the
// array.
template <class E, std::size_t N>
std::string_view name_of(E e, const std::array<std::string_view, N>& names) {
  auto i = static_cast<std::size_t>(e);
  return i < N ? names[i] : std::string_view("?");
}

constexpr std::array<std::string_view, 5> kBackendJson{"mf", "dshow", "macos", "v4l2", "none"};
constexpr std::array<std::string_view, 5> kBackendLog{"Mf", "Dshow", "Macos", "V4l2", "None"};
constexpr std::array<std::string_view, 10> kStateJson{"off",   "starting",     "live",          "original", "busy",
                                                      "error", "notInstalled", "needsApproval", "privacy",  "noCamera"};
constexpr std::array<std::string_view, 10> kStateLog{"Off",   "Starting",     "Live",          "Original", "Busy",
                                                     "Error", "NotInstalled", "NeedsApproval", "Privacy",  "NoCamera"};
constexpr std::array<std::string_view, 3> kSourceJson{"camera", "own_avatar", "bank_avatar"};
constexpr std::array<std::string_view, 5> kFaceJson{"off", "starting", "live", "busy", "error"};
constexpr std::array<std::string_view, 3> kFaceVideoJson{"ok", "late", "fallback"};

struct KindRow {
  std::string_view code;
  std::string_view support;
};
// Indexed by ErrorKind. Kinds 2, 3 and 6 share the code "failed", so only the support code tells
// them apart.
constexpr std::array<KindRow, 8> kKinds{{{"missing", "V-VC01"},
                                         {"denied", "V-VC02"},
                                         {"failed", "V-VC03"},
                                         {"failed", "V-VC04"},
                                         {"privacy", "V-VC05"},
                                         {"unsupported", "V-VC06"},
                                         {"failed", "V-VC07"},
                                         {"noCamera", "V-VC08"}}};

ojson opt_text(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }
}  // namespace

std::string_view backend_json(Backend b) { return name_of(b, kBackendJson); }
std::string_view backend_log_name(Backend b) { return name_of(b, kBackendLog); }
std::string_view state_json(VcamState s) { return name_of(s, kStateJson); }
std::string_view state_log_name(VcamState s) { return name_of(s, kStateLog); }
std::string_view face_json(FaceState f) { return name_of(f, kFaceJson); }
std::string_view face_video_json(FaceVideo v) { return name_of(v, kFaceVideoJson); }

std::string vcam_error_code(unsigned kind) {
  if (kind < kKinds.size()) return std::string(kKinds[kind].support);
  return std::string(kKinds[3].support);
}

// Both halves fall back to row 3, which keeps them a matching pair: kind 6 gives "failed" with
// "V-VC07", kind 42 gives "failed" with "V-VC04".
VcamError vcam_error(unsigned kind) {
  const KindRow& row = kind < kKinds.size() ? kKinds[kind] : kKinds[3];
  return VcamError{std::string(row.code), vcam_error_code(kind)};
}

// The cast selects the unsigned overload; without it this function would call itself without end.
VcamError vcam_error(ErrorKind kind) { return vcam_error(static_cast<unsigned>(kind)); }

// Built by hand because the table has no row for it: kind 8 would come out as "V-VC04".
VcamError in_use_error() { return VcamError{"inUse", "V-VC09"}; }

// The comparison is the struct's defaulted one, so a new field counts here by itself but must be
// added to write_vcam_status by hand.
bool vcam_status_changed(const VcamStatus& a, const VcamStatus& b) { return !(a == b); }

ojson write_vcam_status(const VcamStatus& s) {
  ojson o = ojson::object();
  o["supported"] = s.supported;
  o["installed"] = s.installed;
  o["backend"] = std::string(backend_json(s.backend));
  o["enabled"] = s.enabled;
  o["state"] = std::string(state_json(s.state));
  o["source"] = std::string(name_of(s.source, kSourceJson));
  o["cameraId"] = opt_text(s.camera_id);
  o["inUse"] = s.in_use;
  o["avatarReady"] = s.avatar_ready;
  o["bankReady"] = s.bank_ready;
  o["bankAvatar"] = opt_text(s.bank_avatar);
  o["face"] = std::string(face_json(s.face));
  o["faceVideo"] = std::string(face_video_json(s.face_video));
  o["width"] = s.width;
  o["height"] = s.height;
  o["fps"] = s.fps;
  o["delayMs"] = s.delay_ms;
  o["delayTargetMs"] = s.delay_target_ms;
  if (s.error) {
    ojson e = ojson::object();
    e["code"] = s.error->code;
    e["support"] = s.error->support;
    o["error"] = std::move(e);
  } else {
    // The key is written even without an error, so views can tell a cleared error from a missing
    // field.
    o["error"] = nullptr;
  }
  o["setupCommand"] = s.setup_command;
  return o;
}

std::string build_vcam_status(const VcamStatus& s) {
  // Indent -1 gives compact text on one line. The replace handler substitutes invalid UTF-8, for
  // instance in a camera id, where the default handler would throw.
  return write_vcam_status(s).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string error_debug(const std::optional<VcamError>& e) {
  if (!e) return "None";
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("Some(VcamError {{ code: {}, support: {} }})", debug_quoted(e->code), debug_quoted(e->support));
}

}  // namespace velmora::vcam
