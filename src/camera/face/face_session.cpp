#include "camera/face/face_session.hpp"

#include "base/common/json.hpp"
#include "camera/vcam/shared.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace velmora::face {

namespace {

// The running task: what it renders and how to stop it.
struct FaceClientHandle {
  FaceTarget target;
  runtime::FlagPtr stop;
};

struct Process {
  std::mutex info_mu;
  std::optional<FaceSessionInfo> info;
  std::mutex client_mu;
  std::shared_ptr<FaceClient> client;
  std::mutex env_mu;
  FaceTaskEnv env;
  // Held through a whole sync, so two (a camera command and an engine stop)
  // never interleave their steps; never taken by the client task.
  std::mutex sync_mu;
  std::optional<FaceClientHandle> handle;
};

Process& process() {
  static Process p;
  return p;
}

vcam::FaceState camera_face(FaceState s) { return static_cast<vcam::FaceState>(static_cast<int>(s)); }
vcam::FaceVideo camera_video(FaceVideo v) { return static_cast<vcam::FaceVideo>(static_cast<int>(v)); }

std::shared_ptr<FaceClient> make_process_client() {
  auto client = std::make_shared<FaceClient>(
      [] { return static_cast<std::uint64_t>(std::max<std::int64_t>(vcam::vcam_clock_ms(), 0)); },
      [](FaceState s, FaceVideo v) { vcam::init_vcam_state()->note_face_state(camera_face(s), camera_video(v)); });
  client->set_frame_sink(
      [](vcam::Frame f, std::int64_t at) { vcam::init_vcam_state()->push_face_frame(std::move(f), at); });
  return client;
}

FaceTaskEnv task_env(const FaceSessionInfo& info) {
  FaceTaskEnv env;
  {
    auto& p = process();
    std::lock_guard lock(p.env_mu);
    env = p.env;
  }
  if (!env.request) {
    FaceSessionRequester requester{info.base_url, info.token, {}};
    requester.http.ca_file = env.ws.ca_file;
    env.request = [requester](const FaceTarget& t, std::function<bool()> cancelled) {
      return requester.face_session_url(t, std::move(cancelled));
    };
  }
  if (!env.decode) env.decode = face_jpeg_decoder();
  return env;
}

}  // namespace

void set_face_session_info(std::optional<FaceSessionInfo> info) {
  auto& p = process();
  std::lock_guard lock(p.info_mu);
  p.info = std::move(info);
}

std::optional<FaceSessionInfo> face_session_info() {
  auto& p = process();
  std::lock_guard lock(p.info_mu);
  return p.info;
}

std::shared_ptr<FaceClient> init_face_state() {
  auto& p = process();
  std::lock_guard lock(p.client_mu);
  if (!p.client) p.client = make_process_client();
  return p.client;
}

std::shared_ptr<FaceClient> current_face_client() {
  auto& p = process();
  std::lock_guard lock(p.client_mu);
  return p.client;
}

void install_face_client(std::shared_ptr<FaceClient> client) {
  auto& p = process();
  std::lock_guard lock(p.client_mu);
  p.client = std::move(client);
}

void set_face_task_env(FaceTaskEnv env) {
  auto& p = process();
  std::lock_guard lock(p.env_mu);
  p.env = std::move(env);
}

JpegDecoder face_jpeg_decoder() {
  return [](std::span<const std::uint8_t> jpeg) { return vcam::decode_jpeg_frame(jpeg); };
}

std::optional<FaceTarget> wanted_face_target() {
  auto info = face_session_info();
  if (!info) return std::nullopt;
  auto cam = vcam::existing_vcam_state();
  if (!cam) return std::nullopt;
  // Each part of the camera record under its own lock, one after the other.
  const vcam::Prefs prefs = cam->prefs.get();
  if (!prefs.enabled || prefs.source != vcam::Source::BankAvatar) return std::nullopt;
  if (!cam->bank_avatar.get()) return std::nullopt;
  const auto key = cam->bank_avatar_key.get();
  if (!key) return std::nullopt;
  const auto slash = key->find('/');
  if (slash == std::string::npos) return std::nullopt;
  return FaceTarget{key->substr(0, slash), key->substr(slash + 1), info->target_lang};
}

void sync_face_client() {
  auto& p = process();
  std::lock_guard lock(p.sync_mu);
  auto client = init_face_state();
  auto info = face_session_info();
  if (info) {
    std::vector<audio::QueuePtr> sinks;
    if (info->voice) sinks.push_back(info->voice);
    if (info->monitor) sinks.push_back(info->monitor);
    client->set_sinks(std::move(sinks));
  }
  auto wanted = wanted_face_target();
  const bool same = (!wanted && !p.handle) || (wanted && p.handle && p.handle->target == *wanted);
  if (!same) {
    if (p.handle) {
      p.handle->stop->set();
      p.handle.reset();
    }
    // From here on the old task can no longer act on the record: its live mode
    // ends now (held voice plays on the run's queues, which are still the sinks)
    // and, when no new task follows, the face is off.
    const std::uint64_t task = client->next_task();
    client->as_task(task, [&] {
      client->end_live();
      if (!wanted) client->set_face_state(FaceState::Off);
    });
    if (wanted) {
      auto stop = runtime::new_flag();
      p.handle = FaceClientHandle{*wanted, stop};
      spdlog::info("[face] link for {}/{} ({})", wanted->avatar_id, wanted->variation, wanted->lang);
      face_client_run(*wanted, task_env(*info), stop, client, task);
    }
  }
  if (!info) {
    client->end_live();
    client->set_sinks({});
  }
}

}  // namespace velmora::face
