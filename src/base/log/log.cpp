/*
 * Finds a module's shared logger by way of its log target.
 */
#include "base/log/log.hpp"

#include "base/log/logfile.hpp"

namespace velmora {

std::shared_ptr<spdlog::logger> module_logger(std::string_view module) { return target_logger(log_target(module)); }

}  // namespace velmora
