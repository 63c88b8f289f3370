#pragma once
// The command-line modes print their answers on standard output, which the
// default logger also writes to; their log records must go nowhere.
namespace velmora::sound_server {

// Replaces the process's default logger with one that discards everything.
// Only for the one-shot command-line modes, which end the process afterwards.
void silence_logging_for_cli();

}  // namespace velmora::sound_server
