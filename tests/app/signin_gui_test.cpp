// The sign-in window of the real application under Xvfb, with no back end
// configured: the demo back end signs in by e-mail code, the first-run setup
// is skipped, and sign-in links are taken only while a sign-in started here
// waits for one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>
#include <regex>

#include "support/app/app_process.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora::test;

namespace {

struct Geometry {
  int width = 0;
  int height = 0;
};

std::string settings_json(const TempDir& home) { return read_text(app_data_dir(home) / "settings.json"); }
std::string vault_json(const TempDir& home) { return read_text(app_data_dir(home) / "auth.json"); }

// The visible top-level windows titled "Velmora" (the bar and the sign-in
// window share the title), with their sizes.
std::map<unsigned long, Geometry> visible_windows() {
  std::map<unsigned long, Geometry> out;
  std::string ids = run_capture("xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null");
  std::istringstream in(ids);
  for (unsigned long id; in >> id;) {
    std::string info = run_capture("xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null");
    std::smatch m;
    static const std::regex size(R"(Geometry: (\d+)x(\d+))");
    if (std::regex_search(info, m, size)) out[id] = {std::stoi(m[1]), std::stoi(m[2])};
  }
  return out;
}

// The visible window of the given size, or 0.
unsigned long window_of_size(int w, int h) {
  for (auto& [id, g] : visible_windows())
    if (g.width == w && g.height == h) return id;
  return 0;
}

// How many pixels of a window are within 3 of an RGB colour in every channel.
int pixels_of(unsigned long window, unsigned rgb) {
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return -1;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy.get(), window, &a)) return -1;
  XImage* img = XGetImage(dpy.get(), window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return -1;
  int n = 0;
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      int pr = (p >> 16) & 255, pg = (p >> 8) & 255, pb = p & 255;
      if (std::abs(pr - r) <= 3 && std::abs(pg - g) <= 3 && std::abs(pb - b) <= 3) ++n;
    }
  XDestroyImage(img);
  return n;
}

// Saves a window as a PPM picture next to the test's home, for a person to look at.
void save_picture(unsigned long window, const std::filesystem::path& file) {
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy.get(), window, &a)) return;
  XImage* img = XGetImage(dpy.get(), window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return;
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        unsigned char px[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                               static_cast<unsigned char>(p)};
        std::fwrite(px, 1, 3, f);
      }
    std::fclose(f);
  }
  XDestroyImage(img);
}

void keys(unsigned long window, const std::string& what) {
  run_capture("xdotool windowfocus --sync " + std::to_string(window) + " >/dev/null 2>&1; xdotool " + what);
}

// Theme colours that only these elements of the sign-in window draw.
constexpr unsigned kDemoNote = 0x3a2a00;    // the demo marker's background
constexpr unsigned kDangerNote = 0x3a1513;  // a failure notice's background

std::map<std::string, std::string> demo_env() {
  // No back end configured: the demo back end runs the views.
  return {{"VT_SUPABASE_URL", ""}, {"VT_SUPABASE_ANON_KEY", ""}, {"VELMORA_WEB_CONSOLE", "1"}, {"VT_FORCE_PHASE", ""}};
}

void picture(const TempDir& home, unsigned long w, const std::string& name) {
  const char* dir = std::getenv("VELMORA_PICTURES");
  save_picture(w, (dir ? std::filesystem::path(dir) : home.path()) / (name + ".ppm"));
}

// The executable of this build carries the front end (not the stand-in pages
// used before it is built): its pages load hashed asset files.
bool front_end_embedded() {
  for (const auto& f : velmora::shell::embedded_files())
    if (std::string_view(f.path).starts_with("/assets/")) return true;
  return false;
}

#define REQUIRE_FRONT_END() \
  if (!front_end_embedded()) GTEST_SKIP() << "this build embeds the stand-in pages, not the front end"

// A display of its own with a small screen, for the application alone; stopped
// by its process id.
class SmallScreen {
 public:
  SmallScreen(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-noreset", "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~SmallScreen() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the visible window titled "Velmora" sits on a display, or nothing.
std::optional<Placement> placement_on(const std::string& display) {
  const std::string env = "DISPLAY=" + display + " ";
  std::string ids = run_capture(env + "xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null");
  std::istringstream in(ids);
  unsigned long id = 0;
  if (!(in >> id)) return std::nullopt;
  std::string info = run_capture(env + "xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null");
  std::smatch m;
  static const std::regex re(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))");
  if (!std::regex_search(info, m, re)) return std::nullopt;
  return Placement{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

}  // namespace

TEST(SignInWindow, DemoSignInByCodeThenSkipTheSetupAndLinksOnlyWhilePending) {
  VELMORA_REQUIRE_DISPLAY();
  REQUIRE_FRONT_END();
  TempDir home;
  AppProcess app(home.path(), {}, demo_env());
  ASSERT_GT(app.pid(), 0);

  // At start the sign-in window shows, with the demo marker.
  unsigned long login = 0;
  ASSERT_TRUE(eventually([&] { return (login = window_of_size(420, 560)) != 0; }, std::chrono::seconds(60)))
      << app.output();
  ASSERT_TRUE(eventually([&] { return pixels_of(login, kDemoNote) > 500; })) << app.output();
  picture(home, login, "signin-start");

  // A callback link while no sign-in is pending changes nothing.
  AppProcess stray(home.path(), {"velmora://auth/callback#access_token=a.b.c&refresh_token=r1"}, demo_env());
  EXPECT_EQ(stray.wait_exit(), 0) << stray.output();
  ASSERT_TRUE(eventually([&] { return app.output().find("link de retorno sem login pendente") != std::string::npos; }))
      << app.output();
  EXPECT_EQ(vault_json(home).find("mock-user"), std::string::npos);
  EXPECT_NE(window_of_size(420, 560), 0u);

  // The e-mail link: the field has the focus, Enter sends it.
  keys(login, "type --delay 20 'ana@example.com'");
  keys(login, "key Return");
  // The pending sign-in lives in the page's memory only: its log line says it began.
  ASSERT_TRUE(eventually([&] { return app.output().find("[auth] login iniciado") != std::string::npos; }))
      << app.output();
  EXPECT_EQ(vault_json(home).find("vt-signin-pending"), std::string::npos) << "a pending sign-in is never stored";

  // A wrong code is refused with its text and nothing changes.
  keys(login, "type --delay 20 '00000000'");
  ASSERT_TRUE(eventually([&] { return pixels_of(login, kDangerNote) > 300; })) << app.output();
  picture(home, login, "signin-wrong-code");
  EXPECT_EQ(vault_json(home).find("mock-user"), std::string::npos);
  EXPECT_NE(window_of_size(420, 560), 0u);

  // The right one signs in: the phase is onboarding and the window takes its size.
  keys(login, "key ctrl+a");
  keys(login, "type --delay 20 '12345678'");
  unsigned long setup = 0;
  ASSERT_TRUE(eventually([&] { return (setup = window_of_size(600, 720)) != 0; })) << app.output();
  EXPECT_NE(vault_json(home).find("ana@example.com"), std::string::npos);
  // The window takes the set-up's size before the set-up view replaces the
  // sign-in view (whose wrong-code notice is still drawn): keys go to the set-up
  // view only once that notice is gone.
  ASSERT_TRUE(eventually([&] { return pixels_of(setup, kDangerNote) == 0; })) << app.output();
  picture(home, setup, "setup");

  // "Skip" and its confirmation: onboardingDone is stored, the window hides, the bar shows.
  keys(setup, "key Tab Return");
  keys(setup, "key Tab Return");
  ASSERT_TRUE(eventually([&] {
    return settings_json(home).find("\"onboardingDone\": true") != std::string::npos ||
           settings_json(home).find("\"onboardingDone\":true") != std::string::npos;
  })) << app.output();
  EXPECT_TRUE(eventually([&] { return window_of_size(600, 720) == 0 && window_of_size(420, 560) == 0; }));
  // The bar shows (at its own size, or wider while the first-use tour has the island open).
  EXPECT_TRUE(eventually([&] {
    for (auto& [id, g] : visible_windows())
      if (!(g.width == 600 && g.height == 720) && !(g.width == 420 && g.height == 560)) return true;
    return false;
  }));

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(SignInWindow, CallbackLinkCompletesAPendingSignIn) {
  VELMORA_REQUIRE_DISPLAY();
  REQUIRE_FRONT_END();
  TempDir home;
  AppProcess app(home.path(), {}, demo_env());
  unsigned long login = 0;
  ASSERT_TRUE(eventually([&] { return (login = window_of_size(420, 560)) != 0; }, std::chrono::seconds(60)))
      << app.output();
  keys(login, "type --delay 20 'bia@example.com'");
  keys(login, "key Return");
  // The pending sign-in lives in the page's memory only: its log line says it began.
  ASSERT_TRUE(eventually([&] { return app.output().find("[auth] login iniciado") != std::string::npos; }))
      << app.output();

  AppProcess second(home.path(), {"velmora://auth/callback?code=abc123"}, demo_env());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(eventually([&] { return window_of_size(600, 720) != 0; })) << app.output();
  // The page turns to the set-up without waiting for the vault's write: it may land after the resize.
  EXPECT_TRUE(eventually([&] { return vault_json(home).find("mock-user") != std::string::npos; })) << app.output();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

// On a netbook's 1024 x 600 screen the setup window (600 x 720 where there is
// room) is shortened to leave 24 pixels above and below, and it is centred:
// nothing of it falls off the screen.
TEST(SignInWindow, SetupWindowFitsASmallScreenAndIsCentred) {
  VELMORA_REQUIRE_DISPLAY();
  REQUIRE_FRONT_END();
  SmallScreen screen(1024, 600);
  ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
  TempDir home;
  auto env = demo_env();
  env["DISPLAY"] = screen.display();
  env["VT_FORCE_PHASE"] = "onboarding";
  AppProcess app(home.path(), {}, env);
  ASSERT_GT(app.pid(), 0);

  std::optional<Placement> at;
  ASSERT_TRUE(
      eventually([&] { return (at = placement_on(screen.display())) && at->width == 600; }, std::chrono::seconds(60)))
      << app.output();
  // The placement settles once the window is shown at its new size.
  ASSERT_TRUE(eventually([&] {
    at = placement_on(screen.display());
    return at && at->height == 552 && at->y == 24;
  })) << (at ? std::to_string(at->x) + "," + std::to_string(at->y) + " " + std::to_string(at->width) + "x" +
                   std::to_string(at->height)
             : std::string("no window"))
      << "\n"
      << app.output();
  EXPECT_EQ(at->x, (1024 - 600) / 2);
  EXPECT_LE(at->y + at->height, 600);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}
