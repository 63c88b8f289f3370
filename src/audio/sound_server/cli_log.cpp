#include "audio/sound_server/cli_log.hpp"

#include "base/log/logfile.hpp"

namespace velmora::sound_server {

void silence_logging_for_cli() {
  // Module loggers and the default logger alike: the modes' records go nowhere.
  install_silent_logging();
}

}  // namespace velmora::sound_server
