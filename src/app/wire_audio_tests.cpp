#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "audio_tests/calibration.hpp"
#include "audio_tests/mic_test.hpp"

namespace velmora::app {

void wire_audio_tests() {
  add_commands({
      {"mic_test_clear", Mode::Now,
       [](CallContext&, const json&) -> std::expected<Answer, std::string> {
         audio_tests::mic_test_clear();
         return Answer(nullptr);
       }},
      {"calib_status", Mode::Now,
       [](CallContext&, const json&) -> std::expected<Answer, std::string> {
         auto s = audio_tests::calib_status();
         if (!s) return std::unexpected(s.error());
         return Answer(std::move(*s));
       }},
  });
}

}  // namespace velmora::app
