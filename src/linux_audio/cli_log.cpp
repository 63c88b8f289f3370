#include "linux_audio/cli_log.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace velmora::linux_audio {

void silence_logging_for_cli() {
  auto quiet = std::make_shared<spdlog::logger>("velmora-cli", std::make_shared<spdlog::sinks::null_sink_mt>());
  quiet->set_level(spdlog::level::off);
  spdlog::set_default_logger(std::move(quiet));
}

}  // namespace velmora::linux_audio
