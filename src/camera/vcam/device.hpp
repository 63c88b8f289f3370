#pragma once
// The loopback camera device: a Video4Linux2 loopback node whose card name is
// "Velmora Camera", how it is found, whether the camera is supported and
// installed, and the per-distribution command that installs what is missing.
#include "camera/vcam/prefs.hpp"
#include "camera/vcam/status.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::vcam {

inline constexpr std::string_view kCameraLabel = "Velmora Camera";

struct BackendProbe {
  bool supported = true;        // always on this platform
  bool installed = false;       // the device was found
  bool needs_approval = false;  // never on this platform
  Backend backend = Backend::V4l2;
};

// The card field (32 bytes as the driver fills it) of a video node, or none when
// the node cannot be opened or does not answer the capability query.
using CardReader = std::function<std::optional<std::string>(const std::filesystem::path& node)>;

// Where the probe looks. The defaults are the system's; tests point them at fixtures.
struct ProbeEnv {
  std::filesystem::path dev_dir = "/dev";
  std::filesystem::path os_release = "/etc/os-release";
  CardReader read_card;  // empty: VIDIOC_QUERYCAP on the node
};

// VIDIOC_QUERYCAP on the node, opened read-only.
std::optional<std::string> query_v4l2_card(const std::filesystem::path& node);

// A card field as a name: up to its first NUL, decoded as UTF-8 with invalid
// bytes replaced, white space trimmed at both ends.
std::string card_name(std::string_view raw);

// The first node named video* in the device folder (ascending by bytes, so
// video10 before video2) whose card name is the camera's label; none when the
// folder cannot be listed or nothing matches.
std::optional<std::filesystem::path> find_loopback_camera(const ProbeEnv& env = {});

// One probe of the platform (every call scans the device folder again).
BackendProbe refresh_vcam_installed(const ProbeEnv& env = {});

// A fresh status for these preferences: support and installation from a probe,
// the install hint of this distribution, the preferences mirrored, state
// "notInstalled" without a device, else "starting" when enabled and "off" when not.
VcamStatus detect_vcam_support(const Prefs& prefs, const ProbeEnv& env = {});

}  // namespace velmora::vcam
