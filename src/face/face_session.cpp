#include "face/face_session.hpp"

#include <mutex>

namespace velmora::face {

namespace {

struct Process {
  std::mutex info_mu;
  std::optional<FaceSessionInfo> info;
  std::mutex client_mu;
  std::shared_ptr<FaceClient> client;
  // Keeps two syncs (launch and stop may race) from interleaving their steps.
  std::mutex sync_mu;
};

Process& process() {
  static Process p;
  return p;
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

void install_face_client(std::shared_ptr<FaceClient> client) {
  auto& p = process();
  std::lock_guard lock(p.client_mu);
  p.client = std::move(client);
}

std::shared_ptr<FaceClient> current_face_client() {
  auto& p = process();
  std::lock_guard lock(p.client_mu);
  return p.client;
}

void sync_face_client() {
  auto client = current_face_client();
  if (!client) return;
  std::lock_guard lock(process().sync_mu);
  auto info = face_session_info();
  if (info) {
    std::vector<audio::QueuePtr> sinks;
    if (info->voice) sinks.push_back(info->voice);
    if (info->monitor) sinks.push_back(info->monitor);
    client->set_sinks(std::move(sinks));
  } else {
    // The run's queues are still the sinks here, so the voice still held
    // reaches them before they are let go.
    client->end_live();
    client->set_sinks({});
  }
  if (auto hook = client->session_hook()) hook(info);
}

}  // namespace velmora::face
