// The settings window of the real application: the desktop modules wired as
// the executable wires them, the start-up step run with VT_OPEN_SETTINGS=1, the
// real pages in real web views, the private sound server. The page is driven
// as a user drives it: its controls are changed and pressed, and what the
// other windows, the tray, the stored settings and the sound server show is
// read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/lifecycle.hpp"
#include "support/app/app_process.hpp"
#include "audio/sound_server/sys.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/tray/tray.hpp"
#include "support/app/app_in_process.hpp"
#include "support/lock_holder.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPageWindows[] = {"settings", "login"};

json read_json(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return json();
  return json::parse(in, nullptr, false);
}

// Changes a select of the page as a user's choice does: the value, then the change event.
std::string choose(const std::string& selector, const std::string& value) {
  return "const el = document.querySelector('" + selector +
         "'); if (!el) return false;"
         "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, '" +
         value +
         "');"
         "el.dispatchEvent(new Event('change', { bubbles: true })); return true;";
}

// One application for the whole program, as in the executable: its start-up
// step leaves tasks behind that hold it until the process ends. The desktop's
// modules without the engine.
class SettingsWindow : public test::InProcessAppSuite {
 protected:
  static void SetUpTestSuite() {
    if (!have_services()) return;
    // The sound server outlives each test program: start without a microphone
    // another program left behind, before the pages first ask for it.
    sound_server::remove_virtual_devices();
    start_suite({.env = {.vars = {{"VT_OPEN_SETTINGS", "1"}}}, .app = {.engine = false, .all_pages = true}});
    // The set-up creates the virtual microphone on a thread of its own; the
    // audio panel's test starts without it (the removal waits for that thread,
    // and no creation starts after it).
    if (app_) app::remove_virtual_devices_at_exit();
  }

  void SetUp() override { require_app("settings"); }

  static json wait_text(const char* label, const std::string& selector, const std::string& text) {
    return wait_for(label, "return document.querySelector('" + selector + "')?.textContent ?? null",
                    [&](const json& v) { return v == text; });
  }
};

TEST_F(SettingsWindow, OpensAtStartWhenAskedAndChecksForUpdatesWithoutAnEndpoint) {
  EXPECT_TRUE(pump_until([&] { return win("settings").is_visible(); }));
  // The page knows its window is on screen (its polls run only then).
  EXPECT_EQ(wait_for("settings", "return __VELMORA__.window.isShown()", is_true), true);
  json content = wait_for("settings", "return !!document.querySelector('[data-settings-content]')",
                          [](const json& v) { return v == true; });
  ASSERT_EQ(content, true);
  EXPECT_EQ(wait_for("settings", "return document.title", [](const json& v) { return v == "Settings — Velmora"; }),
            "Settings — Velmora");
  EXPECT_EQ(wait_text("settings", "[data-version]", "0.3.31"), "0.3.31");

  ASSERT_EQ(eval("settings", press("[data-update-check]")), true);
  EXPECT_EQ(wait_text("settings", "[data-update-detail]", "Could not check for updates right now."),
            "Could not check for updates right now.");
}

TEST_F(SettingsWindow, AudioPanelListsTheSoundServersDevicesAndTheCreatedMicrophone) {
  // The call capture choices are the sound server's inputs as the native side lists them.
  const std::string compare = R"(
    const list = await __VELMORA__.invoke('list_devices', {});
    const want = list.inputs.map(d => d.name).filter(n => !/velmora mic|cable/i.test(n));
    const got = [...document.querySelectorAll('[data-call-capture] option')].slice(1).map(o => o.value);
    return { want, got, mic: document.querySelector('[data-device-name]')?.textContent ?? null,
             systemMic: list.systemMic || list.defaultInput, visibility: document.visibilityState };)";
  json seen = wait_for("settings", compare,
                       [](const json& v) { return v.is_object() && !v["want"].empty() && v["want"] == v["got"]; });
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  EXPECT_EQ(seen["got"], seen["want"]) << seen.dump();
  EXPECT_EQ(seen["mic"], "From Linux: " + seen["systemMic"].get<std::string>()) << seen.dump();

  // No virtual microphone yet: the row offers to install it; pressing it creates it.
  ASSERT_EQ(wait_for("settings", "return !!document.querySelector('[data-vmic-install]')",
                     [](const json& v) { return v == true; }),
            true);
  ASSERT_EQ(eval("settings", press("[data-vmic-install]")), true);
  EXPECT_EQ(wait_text("settings", "[data-vmic-installed]", "Installed"), "Installed");
  json inputs =
      eval("settings", "return [...document.querySelectorAll('[data-call-capture] option')].map(o => o.value)");
  EXPECT_EQ(inputs.dump().find("Velmora Microphone"), std::string::npos)
      << "the virtual microphone is no capture choice";
  EXPECT_NE(test::run_capture("pactl list short sources").find("velmora_mic"), std::string::npos);
  sound_server::remove_virtual_devices();
}

TEST_F(SettingsWindow, TheInterfaceLanguageChangesEveryWindowTheTrayAndTheStoredSettings) {
  for (const char* label : kPageWindows) {
    EXPECT_EQ(wait_for(label, "return document.documentElement.lang", [](const json& v) { return v == "en-US"; }),
              "en-US")
        << label;
  }
  EXPECT_TRUE(pump_until([&] { return tray::tray_texts(*app_).settings == "Settings…"; }));

  ASSERT_EQ(wait_for("settings", choose("[data-ui-lang]", "pt-BR"), [](const json& v) { return v == true; }), true);

  for (const char* label : kPageWindows) {
    EXPECT_EQ(wait_for(label, "return document.documentElement.lang", [](const json& v) { return v == "pt-BR"; }),
              "pt-BR")
        << label;
  }
  EXPECT_EQ(wait_text("settings", "h1", "Ajustes"), "Ajustes");
  EXPECT_TRUE(pump_until([&] { return tray::tray_texts(*app_).settings == "Ajustes…"; }))
      << tray::tray_texts(*app_).settings;

  const fs::path stored = test::app_data_dir(home()) / "settings.json";
  json file;
  EXPECT_TRUE(pump_until([&] {
    file = read_json(stored);
    return file.is_object() && file.contains("settings") && file["settings"].value("uiLocale", "") == "pt-BR";
  })) << file.dump();

  // Back to the system's language: the empty value.
  ASSERT_EQ(eval("settings", press("[data-ui-lang-system]")), true);
  EXPECT_EQ(wait_for("login", "return document.documentElement.lang", [](const json& v) { return v == "en-US"; }),
            "en-US");
  EXPECT_TRUE(pump_until([&] {
    file = read_json(stored);
    return file.is_object() && file["settings"].value("uiLocale", "x").empty();
  })) << file.dump();
}

// Another process holds settings.json's lock and is stopped: the page's save
// is answered in time, the page says the change is not stored yet and keeps
// showing it, and once the lock is free the change is stored with no further
// edit.
TEST_F(SettingsWindow, AChangeTheSettingsLockHeldUpStaysShownAndIsStoredLater) {
  const fs::path stored = test::app_data_dir(home()) / "settings.json";
  const std::string before =
      eval("settings", "return document.querySelector('[data-meeting-reminder]')?.value ?? null").get<std::string>();
  const std::string wanted = before == "1" ? "5" : "1";
  const auto stored_reminder = [&] {
    json f = read_json(stored);
    if (!f.is_object() || !f.contains("settings") || !f["settings"].is_object()) return std::string("none");
    return std::to_string(f["settings"].value("meetingReminderMin", -1));
  };
  test::StoppedLockHolder holder(stored.string() + ".lock");
  ASSERT_TRUE(holder.locked());
  ASSERT_EQ(wait_for("settings", choose("[data-meeting-reminder]", wanted), is_true), true);
  const std::string note =
      "That change is not saved yet: another program is using the settings file. It is saved as soon as the file is "
      "free.";
  EXPECT_EQ(wait_text("settings", "[data-save-error]", note), note);
  EXPECT_EQ(eval("settings", "return document.querySelector('[data-meeting-reminder]').value"), wanted);
  EXPECT_NE(stored_reminder(), wanted);
  holder.end();
  EXPECT_TRUE(pump_until([&] { return stored_reminder() == wanted; })) << stored_reminder();
  EXPECT_EQ(wait_for("settings", "return !document.querySelector('[data-save-error]')", is_true), true);
  ASSERT_EQ(wait_for("settings", choose("[data-meeting-reminder]", before), is_true), true);
}

}  // namespace
