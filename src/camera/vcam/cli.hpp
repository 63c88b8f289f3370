#pragma once
// The executable as a small camera tool: the camera status as JSON, the webcam
// list (optionally with formats), and a self-test that pushes frames through the
// frame ring from a test pattern or a webcam while a reader consumes them.
// Installing and removing a camera driver are another platform's modes: here
// they report "unsupported".
#include "camera/vcam/capture.hpp"
#include "camera/vcam/device.hpp"
#include "camera/vcam/frame.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::vcam {

// What the modes work with (the system's by default).
struct CliEnv {
  std::function<int()> install_virtual_mic;  // the microphone installer, for --install-camera
  ProbeEnv probe;
  CaptureEnv capture;
  std::ostream* out = nullptr;  // standard output when null
};

// True when one of the five mode options is among the arguments.
bool camera_cli_applies(const std::vector<std::string>& args);

// Runs the first mode found among the arguments and gives its exit status; none
// when no camera mode is asked for (start-up goes on).
std::optional<int> camera_cli(const std::vector<std::string>& args, const CliEnv& env = {});

// The self-test's length in seconds: the number after "--camera-test" (decimal,
// optional "+"), 0 taken as 1 and above 120 as 120; 5 when there is none.
std::uint64_t camera_test_seconds(const std::vector<std::string>& args);

// The self-test's moving picture: seven colour bars, a white bar that moves 8 px
// per frame, and the mark in the top-right corner.
Frame test_pattern_frame(std::uint64_t n);

// A frame as a 32-bit top-down BMP file's bytes.
std::vector<std::uint8_t> bmp_bytes(const Frame& f);

}  // namespace velmora::vcam
