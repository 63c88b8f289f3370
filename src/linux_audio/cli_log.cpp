#include "linux_audio/cli_log.hpp"

#include "logfile/logfile.hpp"

namespace velmora::linux_audio {

void silence_logging_for_cli() {
  // Module loggers and the default logger alike: the modes' records go nowhere.
  install_silent_logging();
}

}  // namespace velmora::linux_audio
