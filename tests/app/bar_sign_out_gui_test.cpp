// Signing out from the bar, as a user of a screen reader does it: the real
// application under Xvfb with the demo back end, the bar's profile menu driven
// through the accessibility bus. The session's end puts the application back
// in the sign-in phase: the bar goes, and the sign-in window comes back with an
// empty form, nothing of the last sign-in left in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/atspi.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::Accessible;
using velmora::test::pump_until;

namespace {

class BarSignOut : public test::InProcessAppSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite({.env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}}});
  }

  void SetUp() override {
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!test::atspi_reader_available()) GTEST_SKIP() << "no Python AT-SPI bindings (python3-gi, gir1.2-atspi-2.0)";
  }

  static const Accessible* find(const std::vector<Accessible>& tree, const std::string& role,
                                const std::string& name_start) {
    for (const auto& a : tree)
      if (a.role == role && a.name.starts_with(name_start)) return &a;
    return nullptr;
  }
};

TEST_F(BarSignOut, FromTheBarsProfileMenuTheBarGoesAndTheSignInWindowComesBackEmpty) {
  // A sign-in that leaves its traces in the form: the e-mail typed, the link sent, the code.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // The bar's profile button, named for the account, opens the menu; its "Sign out" asks again.
  auto tree = test::accessible_tree_when([](const auto& t) { return find(t, "push button", "My account") != nullptr; });
  const Accessible* profile = find(tree, "push button", "My account");
  ASSERT_NE(profile, nullptr) << test::tree_listing(tree);
  EXPECT_NE(profile->name.find("ana@example.com"), std::string::npos) << profile->name;
  ASSERT_TRUE(test::press_accessible("push button", profile->name));
  tree = test::accessible_tree_when([](const auto& t) { return find(t, "menu item", "Sign out") != nullptr; });
  ASSERT_NE(find(tree, "menu item", "Sign out"), nullptr) << test::tree_listing(tree);
  ASSERT_TRUE(test::press_accessible("menu item", "Sign out"));
  tree = test::accessible_tree_when([](const auto& t) { return find(t, "push button", "Sign out") != nullptr; });
  ASSERT_TRUE(test::press_accessible("push button", "Sign out")) << test::tree_listing(tree);

  // The bar goes and the sign-in window shows.
  ASSERT_TRUE(pump_until([] { return !win("main").is_visible() && win("login").is_visible(); }))
      << "bar shown: " << win("main").is_visible() << ", sign-in window shown: " << win("login").is_visible();
  // The windows change as soon as the bar reports the sign-out; the sign-in
  // page follows once it has read the session again.
  EXPECT_EQ(wait_for("login", "return document.querySelector('[data-phase]')?.dataset.phase",
                     [](const json& v) { return v == "login"; }),
            "login");

  // What a screen reader finds there: an empty form with nothing of the last sign-in.
  tree =
      test::accessible_tree_when([](const auto& t) { return find(t, "push button", "Send sign-in link") != nullptr; });
  test::picture(win("login"), home(), "signed-out-from-the-bar");
  EXPECT_EQ(find(tree, "push button", "My account"), nullptr) << "the bar is still there:\n"
                                                              << test::tree_listing(tree);
  const Accessible* email = find(tree, "entry", "Email");
  ASSERT_NE(email, nullptr) << test::tree_listing(tree);
  EXPECT_EQ(email->text, "");
  EXPECT_NE(find(tree, "push button", "Send sign-in link"), nullptr) << test::tree_listing(tree);
  EXPECT_FALSE(test::tree_says(tree, "ana@example.com")) << test::tree_listing(tree);
  EXPECT_FALSE(test::tree_says(tree, "We sent a link")) << test::tree_listing(tree);
  EXPECT_EQ(find(tree, "entry", "Or enter the code"), nullptr) << test::tree_listing(tree);

  // The way back in is the sign-in window: a new sign-in brings the bar back and puts the window away.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
}

}  // namespace
