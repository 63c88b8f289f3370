/*
 * Checks how the process-wide face client follows the camera record and the face session info.
 * wanted_face_target derives a target from the two, and sync_face_client brings the client in line
 * with it, so the tests call it after a change that the client should follow. Both tests hold a
 * CameraOnAvatar, which sets the camera up and clears it afterwards, because this state is shared
 * by the process and would carry over into later tests.
 */
#include "camera/face/face_session.hpp"
#include "support/eventually.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"
#include "camera/vcam/avatar_loop.hpp"
#include "camera/vcam/commands.hpp"
#include "camera/vcam/shared.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using face::FaceState;

namespace {

// One piece spans all five bytes, so it has to change along with the length of the data.
std::shared_ptr<vcam::AvatarLoop> loop_of_one() {
  auto l = std::make_shared<vcam::AvatarLoop>();
  l->data = {0xFF, 0xD8, 0xFF, 0xFF, 0xD9};
  l->pieces = {{0, 5}};
  return l;
}

// The tests vary just the base and the language; the token is fixed and the last two fields stay
// null.
face::FaceSessionInfo info(std::string base, std::string lang) {
  return face::FaceSessionInfo{std::move(base), [] { return std::string("tok"); }, std::move(lang), nullptr, nullptr};
}

// The process's camera record on "bank_avatar" with an avatar, put back after.
struct CameraOnAvatar {
  std::shared_ptr<vcam::VcamShared> cam = vcam::init_vcam_state();
  CameraOnAvatar() {
    cam->prefs.set(vcam::Prefs{true, vcam::Source::BankAvatar, std::nullopt});
    cam->bank_avatar.set(loop_of_one());
    cam->bank_avatar_key.set("abc/a1");
  }
  ~CameraOnAvatar() {
    // The session info is cleared before the sync at the end, so that sync finds no target and no
    // client is kept for one.
    face::set_face_session_info(std::nullopt);
    cam->prefs.set(vcam::Prefs{});
    cam->bank_avatar.set(nullptr);
    cam->bank_avatar_key.set(std::nullopt);
    face::sync_face_client();
  }
};

}  // namespace

// The key is split at its first slash: abc/a1/x gives abc and a1/x. The language comes from the
// session info.
TEST(FaceSync, WantedTargetNeedsTheEngineTheCameraOnTheAvatarAndAKeyWithASlash) {
  CameraOnAvatar camera;
  auto& cam = *camera.cam;
  struct Case {
    const char* name;
    std::function<void()> change;
    std::optional<face::FaceTarget> want;
  } cases[] = {
      {"all there", [] {}, face::FaceTarget{"abc", "a1", "pt"}},
      {"no engine", [] { face::set_face_session_info(std::nullopt); }, std::nullopt},
      {"camera off",
       [&] {
         cam.prefs.set(vcam::Prefs{false, vcam::Source::BankAvatar, std::nullopt});
       },
       std::nullopt},
      {"webcam shown",
       [&] {
         cam.prefs.set(vcam::Prefs{true, vcam::Source::Camera, std::nullopt});
       },
       std::nullopt},
      {"own avatar",
       [&] {
         cam.prefs.set(vcam::Prefs{true, vcam::Source::OwnAvatar, std::nullopt});
       },
       std::nullopt},
      {"no loop", [&] { cam.bank_avatar.set(nullptr); }, std::nullopt},
      {"no key", [&] { cam.bank_avatar_key.set(std::nullopt); }, std::nullopt},
      {"key without a slash", [&] { cam.bank_avatar_key.set("abc"); }, std::nullopt},
      {"variation after the first slash", [&] { cam.bank_avatar_key.set("abc/a1/x"); },
       face::FaceTarget{"abc", "a1/x", "pt"}},
  };
  // The rows change shared state, so all four inputs are restored before each one; a row then
  // shows the effect of its own change alone.
  for (auto& c : cases) {
    face::set_face_session_info(info("https://web", "pt"));
    cam.prefs.set(vcam::Prefs{true, vcam::Source::BankAvatar, std::nullopt});
    cam.bank_avatar.set(loop_of_one());
    cam.bank_avatar_key.set("abc/a1");
    c.change();
    EXPECT_EQ(face::wanted_face_target(), c.want) << c.name;
  }
}

TEST(FaceSync, OneClientPerTargetAndTheEngineStopEndsItsLongWaitAtOnce) {
  HttpServer srv;
  // The route handler appends to langs while the test polls it through count, so both take this
  // lock.
  std::mutex mu;
  std::vector<std::string> langs;
  srv.route("POST", "/api/face/pc-session", [&](const HttpRequest& r) {
    std::lock_guard lock(mu);
    langs.push_back(nlohmann::json::parse(r.body).value("lang", ""));
    auto a = HttpResponse::json(503, R"({"error":"face_starting"})");
    a.headers.push_back({"Retry-After", "60"});
    return a;
  });
  auto count = [&](const std::string& lang) {
    std::lock_guard lock(mu);
    return std::count(langs.begin(), langs.end(), lang);
  };
  face::FaceTaskEnv env;
  env.second = 1h;  // a renderer starting: a 60-hour wait, which only a stop ends
  env.ws.ca_file = TestCa::instance().ca_file().string();
  face::set_face_task_env(env);
  CameraOnAvatar camera;
  face::set_face_session_info(info(srv.base_url(), "pt"));
  face::sync_face_client();
  // Repeated with nothing changed: this must keep the same client, so the pt count is still 1 when
  // checked again after the language change.
  face::sync_face_client();
  ASSERT_TRUE(eventually([&] { return count("pt") == 1; }));
  // Holding this pointer keeps the first client readable after the language change replaces it.
  auto client = face::current_face_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->face_state(), FaceState::Starting);
  EXPECT_EQ(camera.cam->status_snapshot().face, vcam::FaceState::Starting);

  // Only the language changes: a new client for it.
  face::set_face_session_info(info(srv.base_url(), "de"));
  face::sync_face_client();
  ASSERT_TRUE(eventually([&] { return count("de") == 1; }));
  EXPECT_EQ(count("pt"), 1);

  // The engine stops during the wait: the face is off at once.
  face::set_face_session_info(std::nullopt);
  // The states are read straight after this returns, with no polling, so the face must already be
  // off by then.
  face::sync_face_client();
  EXPECT_EQ(client->face_state(), FaceState::Off);
  EXPECT_EQ(camera.cam->status_snapshot().face, vcam::FaceState::Off);
  // Puts the default environment back, so the hour-long second does not reach later tests.
  face::set_face_task_env({});
}
