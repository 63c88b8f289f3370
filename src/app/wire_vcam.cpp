#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "camera/vcam/capture.hpp"
#include "camera/vcam/commands.hpp"
#include "camera/vcam/producer.hpp"
#include "camera/vcam/setup.hpp"
#include "camera/vcam/shared.hpp"

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

Answer status_answer(const vcam::VcamStatus& s) { return Answer(vcam::write_vcam_status(s)); }

}  // namespace

void wire_vcam() {
  // The producer thread "vcam" of this build, started by the set-up step or by
  // an installation that finds the device.
  vcam::set_vcam_producer([](std::shared_ptr<vcam::VcamShared> s) { vcam::vcam_producer(std::move(s)); });

  add_commands({
      {"vcam_status", Mode::Now, [](CallContext&, const json&) -> R { return status_answer(vcam::vcam_state()); }},
      {"vcam_set_enabled", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto enabled = jr::arg<bool>(a, "enabled", c.command, jr::read_bool);
         if (!enabled) return std::unexpected(enabled.error());
         return status_answer(
             vcam::set_vcam_prefs(*vcam::init_vcam_state(), [&](vcam::Prefs& p) { p.enabled = *enabled; }));
       }},
      {"vcam_set_source", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto source = jr::arg<vcam::Source>(a, "source", c.command, vcam::read_vcam_source);
         if (!source) return std::unexpected(source.error());
         return status_answer(
             vcam::set_vcam_prefs(*vcam::init_vcam_state(), [&](vcam::Prefs& p) { p.source = *source; }));
       }},
      {"vcam_set_camera", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto id = jr::opt_arg<std::string>(a, "id", c.command, jr::text_reader(jr::caps::kDevice));
         if (!id) return std::unexpected(id.error());
         return status_answer(vcam::set_vcam_camera(*vcam::init_vcam_state(), *id));
       }},
      {"vcam_set_delay", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto ms = jr::arg<std::uint32_t>(a, "ms", c.command, jr::read_u32);
         if (!ms) return std::unexpected(ms.error());
         return Answer(ojson(vcam::set_vcam_delay(*vcam::init_vcam_state(), *ms)));
       }},
      {"vcam_preview", Mode::Now,
       [](CallContext&, const json&) -> R {
         auto bytes = vcam::init_vcam_state()->preview.get();
         return Answer::binary(std::vector<unsigned char>(bytes.begin(), bytes.end()));
       }},
      {"vcam_set_overlay", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto rgba = jr::opt_arg<std::vector<std::uint8_t>>(
             a, "rgba", c.command, [](const json& v) { return jr::read_list<std::uint8_t>(v, jr::read_u8); });
         if (!rgba) return std::unexpected(rgba.error());
         auto w = jr::arg<std::uint32_t>(a, "width", c.command, jr::read_u32);
         if (!w) return std::unexpected(w.error());
         auto hgt = jr::arg<std::uint32_t>(a, "height", c.command, jr::read_u32);
         if (!hgt) return std::unexpected(hgt.error());
         return Answer(ojson(vcam::set_vcam_overlay(*vcam::init_vcam_state(), std::move(*rgba), *w, *hgt)));
       }},
      {"vcam_clear_bank_avatar", Mode::Now,
       [](CallContext&, const json&) -> R {
         auto s = vcam::init_vcam_state();
         vcam::set_bank_avatar(*s, std::nullopt, nullptr);
         return status_answer(s->status_snapshot());
       }},
      // The system's camera privacy page exists on another platform only: here
      // nothing is opened and the answer is the same.
      {"vcam_open_privacy", Mode::Now, [](CallContext&, const json&) -> R { return Answer(); }},
      {"vcam_list_cameras", Mode::Pool,
       [](CallContext&, const json&) -> R {
         try {
           return Answer(ojson::parse(vcam::list_cameras_json()));
         } catch (...) {
           return Answer(ojson::array());  // the views get an empty list, never a failure
         }
       }},
      // The module load waits for the authorisation dialog: on the blocking pool.
      {"vcam_install", Mode::Pool,
       [](CallContext&, const json&) -> R {
         vcam::InstallEnv env;
         env.start_producer = [](const std::shared_ptr<vcam::VcamShared>& s) {
           vcam::start_vcam_producer(s, vcam::vcam_producer(), vcam::vcam_producer_started());
         };
         return status_answer(vcam::vcam_install(vcam::init_vcam_state(), env));
       }},
  });
}

}  // namespace velmora::app
