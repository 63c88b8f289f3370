/*
 * Holds the process's one AppHandleCell, constructed when vcam_app_handle is first called.
 */
#include "camera/vcam/app_cell.hpp"

namespace velmora::vcam {

AppHandleCell& vcam_app_handle() {
  static AppHandleCell cell;
  return cell;
}

}  // namespace velmora::vcam
