#pragma once
// The camera's application handle, apart from the camera record: the record
// emits its status through it and the preferences are only written once it is
// filled, so both stand on it.
#include "base/common/app_handle.hpp"

#include <atomic>

namespace velmora::vcam {

// The camera's application handle: filled once (the set-up hook hands it over;
// a second hand-over is ignored) and read without blocking. Before it is filled
// the camera emits no "vcam-status" and writes no vcam.json. The handle must
// outlive every camera actor that may still emit.
class AppHandleCell {
 public:
  // True when this call filled the cell.
  bool set(AppHandle& app) {
    AppHandle* none = nullptr;
    return app_.compare_exchange_strong(none, &app);
  }
  AppHandle* get() const { return app_.load(); }

 private:
  std::atomic<AppHandle*> app_{nullptr};
};

// The process's cell.
AppHandleCell& vcam_app_handle();

}  // namespace velmora::vcam
