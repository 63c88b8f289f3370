/*
 * Unpacks the JSON arguments of the avatar command, runs the load against the shared camera state
 * and answers with the resulting status. The first argument that cannot be read ends the command
 * with its own error, before the load starts.
 */
#include "camera/face/commands.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "camera/face/bank_avatar.hpp"
#include "camera/vcam/shared.hpp"
#include "camera/vcam/status.hpp"

namespace velmora::face {

namespace {

CommandResult load_bank_avatar_command(AppHandle&, const json& args) {
  const char* cmd = "vcam_load_bank_avatar";
  auto id = jr::text_arg(args, "avatarId", cmd, jr::caps::kId);
  if (!id) return std::unexpected(id.error());
  auto variation = jr::text_arg(args, "variation", cmd, jr::caps::kId);
  if (!variation) return std::unexpected(variation.error());
  auto url = jr::text_arg(args, "url", cmd, jr::caps::kAddress);
  if (!url) return std::unexpected(url.error());
  auto bytes = jr::opt_arg<std::uint64_t>(args, "bytes", cmd, jr::read_u64);
  if (!bytes) return std::unexpected(bytes.error());
  auto fps = jr::opt_arg<std::uint32_t>(args, "fps", cmd, jr::read_u32);
  if (!fps) return std::unexpected(fps.error());
  // bytes and fps stay optional past this point: without bytes the load skips reading the cache,
  // and without fps the loop runs at 25.
  BankAvatarArgs a{std::move(*id), std::move(*variation), std::move(*url), *bytes, *fps};
  auto st = load_bank_avatar(*vcam::init_vcam_state(), a, default_bank_avatar_env());
  if (!st) return std::unexpected(st.error());
  return vcam::write_vcam_status(*st);
}

}  // namespace

std::vector<CommandEntry> face_commands() {
  return {
      {"vcam_load_bank_avatar", true, load_bank_avatar_command, nullptr, "avatarId"},
  };
}

}  // namespace velmora::face
