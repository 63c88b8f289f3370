/*
 * Carries out the views' camera commands on the shared camera record. A handler with arguments
 * reads them from JSON, returns an error before touching the record if one is bad, and otherwise
 * calls a setter and answers with its result. Changes to the preferences or the bank avatar move
 * the generation counter, update the status and then call the face client's sync function.
 * Installation loads a kernel module through a child process, probes for the device again and
 * starts the producer if it is there.
 */
#include "camera/vcam/commands.hpp"

#include "base/common/json.hpp"
#include "base/common/spawn.hpp"
#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "camera/vcam/capture.hpp"
#include "camera/vcam/producer.hpp"
#include "camera/vcam/setup.hpp"

#include <sys/wait.h>

#include <mutex>

namespace velmora::vcam {

namespace {
std::mutex& sync_mu() {
  static std::mutex mu;
  return mu;
}
// Read or replace the function only with sync_mu held. Both are function-local statics, so they
// are built on first use and do not depend on the start-up order of other globals.
std::function<void()>& sync_slot() {
  static std::function<void()> fn;
  return fn;
}

// The status mirror of the preferences; the state follows them only when the
// device is there (without it "notInstalled" and its error stand).
void mirror_prefs(VcamStatus& st, const Prefs& p) {
  st.enabled = p.enabled;
  st.source = p.source;
  st.camera_id = p.camera_id;
  if (st.installed) {
    st.state = p.enabled ? VcamState::Starting : VcamState::Off;
    st.error.reset();
  }
}
}  // namespace

void set_face_client_sync(std::function<void()> sync) {
  std::lock_guard lock(sync_mu());
  sync_slot() = std::move(sync);
}

void sync_face_client() {
  std::function<void()> fn;
  {
    // The function is copied under the lock and called after its release, so a sync may itself
    // call set_face_client_sync without deadlock, and a slow one does not hold up other callers.
    std::lock_guard lock(sync_mu());
    fn = sync_slot();
  }
  if (fn) fn();
}

VcamStatus set_vcam_prefs(VcamShared& s, const std::function<void(Prefs&)>& change, const PrefsSaver& save) {
  // The lambda returns a copy of the changed preferences, and the file and the status are both
  // written from that copy, so they show the same values. The generation moves after the change,
  // so whoever sees the new number finds the new preferences.
  const Prefs copy = s.prefs.with([&](Prefs& p) {
    change(p);
    return p;
  });
  s.prefs_touched.store(true);
  if (save) save(copy);
  s.generation.fetch_add(1);
  s.update_status([&](VcamStatus& st) { mirror_prefs(st, copy); });
  sync_face_client();
  return s.status_snapshot();
}

VcamStatus set_vcam_camera(VcamShared& s, std::optional<std::string> id, const PrefsSaver& save) {
  if (id && id->empty()) id.reset();
  return set_vcam_prefs(
      s, [&](Prefs& p) { p.camera_id = id; }, save);
}

std::uint32_t set_vcam_delay(VcamShared& s, std::uint32_t ms) {
  const std::uint32_t v = std::min(ms, kMaxDelayMs);
  // The delay is not one of the preferences: it is neither saved nor counted as a new generation.
  // A request for 5000 stores and returns 4000.
  s.delay_target_ms.store(v);
  return v;
}

bool set_vcam_overlay(VcamShared& s, std::optional<std::vector<std::uint8_t>> rgba, std::uint32_t width,
                      std::uint32_t height) {
  // The byte count must match exactly: 300 x 50 needs 60,000 bytes. Testing rgba first keeps an
  // absent picture from being dereferenced, and the product is computed in 64 bits.
  const bool ok = rgba && width >= 1 && width <= 1200 && height >= 1 && height <= 200 &&
                  rgba->size() == std::uint64_t{width} * height * 4;
  if (!ok) {
    s.overlay.set(nullptr);
    return false;
  }
  auto o = std::make_shared<VcamOverlay>();
  o->rgba = std::move(*rgba);
  o->width = width;
  o->height = height;
  // The producer may still be drawing the old one: it holds its own reference.
  s.overlay.set(std::move(o));
  return true;
}

void set_bank_avatar(VcamShared& s, std::optional<std::string> key, std::shared_ptr<AvatarLoop> loop) {
  // These two steps run in this order so that a key never stands without a loop: an empty loop
  // becomes none, and then the key goes too.
  if (loop && loop->count() == 0) loop.reset();
  if (!loop) key.reset();
  const bool ready = loop != nullptr;
  s.bank_avatar.set(std::move(loop));
  s.generation.fetch_add(1);
  s.bank_avatar_key.set(key);
  s.update_status([&](VcamStatus& st) {
    st.bank_ready = ready;
    st.bank_avatar = key;
  });
  sync_face_client();
}

// The card label must keep containing "velmora" in some letter case, because is_own_camera
// recognises the virtual camera by that word; under another label it would be offered as a webcam.
// The whole shell command is a single argument after "-c".
std::vector<std::string> v4l2loopback_command(const std::string& program) {
  return {program, "sh", "-c",
          "modprobe v4l2loopback devices=1 exclusive_caps=1 card_label=\"Velmora Camera\" video_nr=42"};
}

InstallOutcome load_v4l2loopback(const std::string& program) {
  // A fixed argument vector: nothing from outside reaches the shell text.
  const auto pid = spawn_child(v4l2loopback_command(program));
  if (!pid) return ErrorKind::Unsupported;
  const auto waited = wait_child(*pid);
  if (!waited) return ErrorKind::Missing;
  const int status = *waited;
  // A child killed by a signal has no exit code, so this is tested before WEXITSTATUS. A raw
  // status of 32256, for example, is exit code 126 and gives Denied.
  if (WIFSIGNALED(status)) return ErrorKind::Missing;
  const int code = WEXITSTATUS(status);
  if (code == 0) return std::nullopt;
  if (code == 126 || code == 127) return ErrorKind::Denied;
  return ErrorKind::Missing;
}

VcamStatus vcam_install(const std::shared_ptr<VcamShared>& s, const InstallEnv& env) {
  s->update_status([](VcamStatus& st) { st.state = VcamState::Starting; });
  InstallOutcome outcome;
  try {
    outcome = env.load();
  } catch (...) {
    // A throwing load becomes an ordinary failure here, so the steps below still run and the
    // status does not stay at "starting".
    outcome = ErrorKind::TaskFailed;
  }
  const BackendProbe probe = env.probe();
  s->reprobe.store(true);
  s->update_status([&](VcamStatus& st) {
    st.installed = probe.installed;
    st.backend = probe.backend;
    st.supported = probe.supported;
    if (!outcome) {
      st.error.reset();
      st.state = probe.needs_approval ? VcamState::NeedsApproval : st.enabled ? VcamState::Starting : VcamState::Off;
    } else {
      st.error = vcam_error(*outcome);
      // After a failed load, a device that is there all the same shows Error rather than
      // NotInstalled; a pending approval comes before both.
      st.state = probe.needs_approval ? VcamState::NeedsApproval
                 : probe.installed    ? VcamState::Error
                                      : VcamState::NotInstalled;
    }
  });
  // This depends on the probe and not on the load's outcome: a device that was already present
  // gets its producer even when loading failed.
  if (probe.installed && env.start_producer) env.start_producer(s);
  return s->status_snapshot();
}

namespace {

ojson status_answer(const VcamStatus& s) { return write_vcam_status(s); }

std::vector<CommandEntry> preference_commands() {
  return {
      {"vcam_status", false, [](AppHandle&, const json&) -> CommandResult { return status_answer(vcam_state()); }},
      {"vcam_set_enabled", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto enabled = jr::arg<bool>(a, "enabled", "vcam_set_enabled", jr::read_bool);
         if (!enabled) return std::unexpected(enabled.error());
         return status_answer(set_vcam_prefs(*init_vcam_state(), [&](Prefs& p) { p.enabled = *enabled; }));
       }},
      {"vcam_set_source", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto source = jr::arg<Source>(a, "source", "vcam_set_source", read_vcam_source);
         if (!source) return std::unexpected(source.error());
         return status_answer(set_vcam_prefs(*init_vcam_state(), [&](Prefs& p) { p.source = *source; }));
       }},
      {"vcam_set_camera", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto id = jr::opt_text_arg(a, "id", "vcam_set_camera", jr::caps::kDevice);
         if (!id) return std::unexpected(id.error());
         return status_answer(set_vcam_camera(*init_vcam_state(), *id));
       }},
      {"vcam_set_delay", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto ms = jr::arg<std::uint32_t>(a, "ms", "vcam_set_delay", jr::read_u32);
         if (!ms) return std::unexpected(ms.error());
         return set_vcam_delay(*init_vcam_state(), *ms);
       }},
  };
}

std::vector<CommandEntry> picture_commands() {
  return {
      {.name = "vcam_preview",
       .blocking = false,
       .run_bytes = [](AppHandle&, const json&) -> std::expected<std::vector<unsigned char>, std::string> {
         auto bytes = init_vcam_state()->preview.get();
         return std::vector<unsigned char>(bytes.begin(), bytes.end());
       }},
      {"vcam_set_overlay", false,
       [](AppHandle&, const json& a) -> CommandResult {
         const char* cmd = "vcam_set_overlay";
         // The picture may be left out, which makes set_vcam_overlay clear the overlay, but width
         // and height must still be given and readable.
         auto rgba = jr::opt_arg<std::vector<std::uint8_t>>(
             a, "rgba", cmd, [](const json& v) { return jr::read_list<std::uint8_t>(v, jr::read_u8); });
         if (!rgba) return std::unexpected(rgba.error());
         auto w = jr::arg<std::uint32_t>(a, "width", cmd, jr::read_u32);
         if (!w) return std::unexpected(w.error());
         auto hgt = jr::arg<std::uint32_t>(a, "height", cmd, jr::read_u32);
         if (!hgt) return std::unexpected(hgt.error());
         return set_vcam_overlay(*init_vcam_state(), std::move(*rgba), *w, *hgt);
       }},
      {"vcam_clear_bank_avatar", false,
       [](AppHandle&, const json&) -> CommandResult {
         auto s = init_vcam_state();
         set_bank_avatar(*s, std::nullopt, nullptr);
         return status_answer(s->status_snapshot());
       }},
  };
}

std::vector<CommandEntry> device_commands() {
  return {
      // The system's camera privacy page exists on another platform only: here
      // nothing is opened and the answer is the same.
      {"vcam_open_privacy", false, [](AppHandle&, const json&) -> CommandResult { return nullptr; }},
      {"vcam_list_cameras", true,
       [](AppHandle&, const json&) -> CommandResult {
         try {
           // The list arrives as JSON text and is parsed again, so the reply holds an array and
           // not a string.
           return ojson::parse(list_cameras_json());
         } catch (...) {
           return ojson::array();  // the views get an empty list, never a failure
         }
       }},
      // The module load waits for the authorisation dialog: on the blocking pool.
      {"vcam_install", true,
       [](AppHandle&, const json&) -> CommandResult {
         // The load and the probe keep their defaults; only the producer start is supplied, since
         // without it vcam_install would start none.
         InstallEnv env;
         env.start_producer = [](const std::shared_ptr<VcamShared>& s) {
           start_vcam_producer(s, vcam_producer(), vcam_producer_started());
         };
         return status_answer(vcam_install(init_vcam_state(), env));
       }},
  };
}

}  // namespace

std::vector<CommandEntry> vcam_commands() {
  return joined_commands({preference_commands, picture_commands, device_commands});
}

}  // namespace velmora::vcam
