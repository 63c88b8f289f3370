#pragma once
// The camera's start-up step, run once by the set-up hook, and the start of the
// producer thread "vcam".
#include "base/common/app_handle.hpp"
#include "camera/vcam/device.hpp"
#include "camera/vcam/shared.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::vcam {

// Body of thread "vcam": feeds the loopback device until the record's stop flag is set.
using ProducerBody = std::function<void(std::shared_ptr<VcamShared>)>;

// The producer of this build (empty when the build has none: then no thread is
// started and the started flag stays clear). Set before the set-up hook runs.
void set_vcam_producer(ProducerBody body);
ProducerBody vcam_producer();

// Set once thread "vcam" was started in this process (the set-up step and the
// camera installation both start it at most once through this flag).
std::atomic<bool>& vcam_producer_started();

// Starts thread "vcam" with `body` unless `started` was already set. With no
// body nothing starts and the flag is left alone. A thread that cannot be
// created is not reported (the flag stays set). True when a start was attempted.
bool start_vcam_producer(const std::shared_ptr<VcamShared>& shared, const ProducerBody& body,
                         std::atomic<bool>& started);

// What the start-up step works against.
struct SetupEnv {
  std::optional<std::filesystem::path> prefs_path;  // vcam.json; none: no configuration folder
  ProbeEnv probe;
  ProducerBody producer;
  std::atomic<bool>* producer_started = nullptr;  // required when `producer` is set
};

// The start-up step on one camera record: the stored preferences are taken into
// the record (or, when a camera command already changed them in this process,
// the record's preferences are written to vcam.json instead), the whole status is
// replaced by a fresh probe (logged and emitted when it changed), the generation
// moves, "[vcam] init: ..." is logged and the producer starts when supported.
void run_vcam_setup(const std::shared_ptr<VcamShared>& shared, const SetupEnv& env);

// The set-up hook's camera step: hands the application handle to the camera
// (once per process), creates the process's record and runs the step above
// with the process's vcam.json, device probe and producer.
void init_vcam_at_setup(AppHandle& app);

}  // namespace velmora::vcam
