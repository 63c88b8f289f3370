#pragma once
// What the camera commands of the views do to the camera record: the three
// preference setters (with vcam.json), the webcam delay, the preview, the
// overlay, the bank avatar slot, and the installation of the loopback module.
#include "base/common/command_entry.hpp"
#include "camera/vcam/avatar_loop.hpp"
#include "camera/vcam/device.hpp"
#include "camera/vcam/shared.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::vcam {

// Brings the face-render client in line with the camera's preferences and bank
// avatar (starts, restarts or stops it). Set by the face client's side; unset,
// there is no face client to follow them.
void set_face_client_sync(std::function<void()> sync);
void sync_face_client();

// Where a setter writes the preferences (the process's vcam.json by default).
using PrefsSaver = std::function<void(const Prefs&)>;

// One preference setter: changes the field under the prefs lock, marks the
// preferences as touched, writes the copy, moves the generation, mirrors it in
// the status ("starting" or "off" with no error when the device is installed;
// state and error untouched when it is not), syncs the face client. The reply.
VcamStatus set_vcam_prefs(VcamShared& s, const std::function<void(Prefs&)>& change,
                          const PrefsSaver& save = save_vcam_prefs);

// The webcam choice: an empty id is the system's default webcam (none).
VcamStatus set_vcam_camera(VcamShared& s, std::optional<std::string> id, const PrefsSaver& save = save_vcam_prefs);

// The delay target, at most 4000 ms; the value stored.
std::uint32_t set_vcam_delay(VcamShared& s, std::uint32_t ms);

// An overlay of width x height RGBA bytes (1..1200 x 1..200, exactly w * h * 4
// bytes) is set: true. Anything else clears it: false.
bool set_vcam_overlay(VcamShared& s, std::optional<std::vector<std::uint8_t>> rgba, std::uint32_t width,
                      std::uint32_t height);

// Installs the bank avatar (a loop without pictures counts as none, and no loop
// drops the key too), or clears it; moves the generation, mirrors bankReady and
// bankAvatar in the status and syncs the face client.
void set_bank_avatar(VcamShared& s, std::optional<std::string> key, std::shared_ptr<AvatarLoop> loop);

// The outcome of loading the loopback module: none for success, else the error kind.
using InstallOutcome = std::optional<ErrorKind>;

// The argument vector that loads the module through `program` (pkexec).
std::vector<std::string> v4l2loopback_command(const std::string& program = "pkexec");

// Runs the command and waits: not started -> Unsupported, killed -> Missing,
// exit 0 -> success, 126 or 127 (authorisation dismissed or refused) -> Denied,
// any other status -> Missing.
InstallOutcome load_v4l2loopback(const std::string& program = "pkexec");

// What an installation works with.
struct InstallEnv {
  std::function<InstallOutcome()> load = [] { return load_v4l2loopback(); };
  std::function<BackendProbe()> probe = [] { return refresh_vcam_installed(); };
  // Starts the producer when the device appeared (once per process).
  std::function<void(const std::shared_ptr<VcamShared>&)> start_producer;
};

// The command `vcam_install`: "starting", the module load (a load that throws is
// a failed task), a fresh probe with the producer told to re-probe, the outcome
// in the status, the producer started when the device is there. The status.
VcamStatus vcam_install(const std::shared_ptr<VcamShared>& s, const InstallEnv& env);

// The camera's commands as the dispatcher calls them (the bank avatar's load
// is the face client's).
std::vector<CommandEntry> vcam_commands();

}  // namespace velmora::vcam
