/*
 * Replaces the desktop's tray with an in-memory one, so tray logic can be tested without a bus or
 * a display. The code under test calls the setters; each stores its argument first and only then
 * reports success or failure through one shared switch, so a test can inspect what was asked even
 * when the tray fails. Values read back for items that were never set follow fixed defaults.
 */
#pragma once
// Test helpers of the tray: a tray that records what the tray logic asked of
// it, and the views' texts object.
#include "base/common/json.hpp"
#include "desktop/tray/indicator.hpp"
#include "desktop/tray/texts.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// A set_tray_texts object with every key set to `value`.
inline json texts_object(const char* value) {
  json o = json::object();
  // Walks the field table instead of listing keys, so a field added to the table appears here too.
  for (const auto& f : tray::kTrayTextFields) o[std::string(f.key)] = value;
  return o;
}

class FakeIndicator : public tray::TrayIndicator {
 public:
  std::expected<void, std::string> set_icon(const tray::TrayIconImage& image) override {
    icons.push_back(image);
    return fail();
  }
  std::expected<void, std::string> set_tooltip(const std::optional<std::string>& text) override {
    tooltip = text;
    ++tooltip_changes;
    return fail();
  }
  std::expected<void, std::string> set_item_text(tray::TrayItem item, const std::string& text) override {
    texts[item] = text;
    text_order.push_back(item);
    return fail();
  }
  std::expected<void, std::string> set_item_enabled(tray::TrayItem item, bool enabled) override {
    enabled_[item] = enabled;
    return fail();
  }
  std::expected<void, std::string> set_item_visible(tray::TrayItem item, bool visible) override {
    visible_[item] = visible;
    return fail();
  }
  std::expected<void, std::string> set_item_accelerator(tray::TrayItem item,
                                                        const std::optional<std::string>& accel) override {
    accels[item] = accel;
    return fail();
  }

  // An item that was never set counts as enabled; visible() treats its map the same way. A default
  // of false would make an untouched item look switched off.
  bool enabled(tray::TrayItem item) const {
    auto it = enabled_.find(item);
    return it == enabled_.end() ? true : it->second;
  }
  bool visible(tray::TrayItem item) const {
    auto it = visible_.find(item);
    return it == visible_.end() ? true : it->second;
  }
  std::string text(tray::TrayItem item) const {
    auto it = texts.find(item);
    return it == texts.end() ? std::string() : it->second;
  }

  // When set, every call reports a failure of the desktop's tray (after recording).
  bool failing = false;
  std::vector<tray::TrayIconImage> icons;
  std::optional<std::string> tooltip;
  int tooltip_changes = 0;
  std::map<tray::TrayItem, std::string> texts;
  // Keeps repeats and their order, whereas `texts` holds just the last text of an item.
  std::vector<tray::TrayItem> text_order;
  std::map<tray::TrayItem, std::optional<std::string>> accels;

 private:
  // Called last in each setter, so the new value is already stored when the error goes out.
  std::expected<void, std::string> fail() const {
    if (failing) return std::unexpected(std::string("tray host gone"));
    return {};
  }
  std::map<tray::TrayItem, bool> enabled_;
  std::map<tray::TrayItem, bool> visible_;
};

}  // namespace velmora::test
