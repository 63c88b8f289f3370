#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "base/common/json_read.hpp"
#include "camera/face/bank_avatar.hpp"
#include "camera/face/face_lanes.hpp"
#include "camera/face/face_session.hpp"
#include "camera/vcam/commands.hpp"
#include "camera/vcam/shared.hpp"

namespace velmora::app {

namespace {

std::expected<Answer, std::string> load_bank_avatar_command(CallContext& c, const json& args) {
  auto id = text_arg(c, args, "avatarId", jr::caps::kId);
  if (!id) return std::unexpected(id.error());
  auto variation = text_arg(c, args, "variation", jr::caps::kId);
  if (!variation) return std::unexpected(variation.error());
  auto url = text_arg(c, args, "url", jr::caps::kAddress);
  if (!url) return std::unexpected(url.error());
  auto bytes = jr::opt_arg<std::uint64_t>(args, "bytes", c.command, jr::read_u64);
  if (!bytes) return std::unexpected(bytes.error());
  auto fps = jr::opt_arg<std::uint32_t>(args, "fps", c.command, jr::read_u32);
  if (!fps) return std::unexpected(fps.error());
  face::BankAvatarArgs a{std::move(*id), std::move(*variation), std::move(*url), *bytes, *fps};
  auto st = face::load_bank_avatar(*vcam::init_vcam_state(), a, face::default_bank_avatar_env());
  if (!st) return std::unexpected(st.error());
  return Answer(vcam::write_vcam_status(*st));
}

}  // namespace

void wire_face() {
  // The camera's setters and its bank-avatar slot start, restart or stop the
  // face client through this.
  vcam::set_face_client_sync([] { face::sync_face_client(); });
  // A one-to-one lane with lip sync hands its sentences to the face client.
  session::set_face_voice(&face::face_voice_link());
  add_commands({
      // The download waits on the network and the cutting checks every picture.
      {"vcam_load_bank_avatar", Mode::Pool, load_bank_avatar_command},
  });
}

}  // namespace velmora::app
