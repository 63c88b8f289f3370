#pragma once
// The list a page's drop-down (<select>) opens, as a menu of the toolkit's own.
//
// The web engine's own list sizes itself to a third of the work area and picks
// above or below the control before it knows its own height, so near the bottom
// of the screen it opened downwards and ran past the screen's edge: what lay
// there could be reached neither by the mouse nor by scrolling. The toolkit's
// menu is placed once its size is known, flipped, slid or shortened to stay in
// the work area, and scrolls inside it (arrows, the wheel, the keys).
#include <webkit2/webkit2.h>

namespace velmora::shell {

// The view's drop-downs open their lists as such menus from now on.
void open_option_menus_as_menus(WebKitWebView* view);

}  // namespace velmora::shell
