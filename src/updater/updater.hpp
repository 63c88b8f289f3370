#pragma once
// Self-update: the updater built from the configured endpoints and key, the
// pending update found by a check, and the bodies of the views' commands
// `update_check` and `update_install`.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "updater/http.hpp"
#include "updater/manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::updater {

// Where updates come from. The build fills it from its settings
// (VELMORA_WEB_URL, VELMORA_SUPABASE_URL, VELMORA_UPDATER_PUBKEY);
// a build without them still runs and answers checks with a clear error.
struct UpdaterConfig {
  // URL templates, tried in this order ({{target}}, {{arch}}, {{current_version}}, {{bundle_type}}).
  std::vector<std::string> endpoints;
  // Minisign public key: the base64 of its key file (or the key file's text).
  std::string pubkey;
};

// The configuration compiled into this build.
UpdaterConfig configured_updater();

// What an updater needs besides its configuration.
struct UpdaterOptions {
  std::string current_version;  // empty: the application's version
  HttpOptions http;
  // The executable an installation replaces (empty: default_install_target()).
  std::filesystem::path install_target;
  // Where packages are downloaded (empty: "updates" in the application's cache folder).
  std::filesystem::path download_dir;
};

// The configured endpoints, or the one from VT_UPDATE_URL when it is set and
// (after trimming white space) begins "https://", "http://127.0.0.1" or
// "http://localhost". An accepted value that does not parse leaves no endpoint;
// one whose host is not the loopback host exactly (http://localhost.example.com)
// is kept, and building the updater refuses it for its plain http.
std::vector<std::string> effective_endpoints(const UpdaterConfig& config);

class Updater {
 public:
  Updater(std::vector<std::string> endpoints, std::string pubkey, UpdaterOptions options);

  // Asks the endpoints in order; the first that answers with a usable manifest
  // decides. Answers the update when it is newer than the running version.
  std::expected<std::optional<Update>, std::string> check() const;

  // Downloads the package (progress per chunk), then, before anything of it is
  // unpacked, verifies its signature against the configured key, then installs it.
  // `on_verify` runs once the download is complete, before the verification.
  std::expected<void, std::string> download_and_install(const Update& update, const DownloadProgress& on_chunk,
                                                        const std::function<void()>& on_verify) const;

  const std::vector<std::string>& endpoints() const { return endpoints_; }

 private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  UpdaterOptions options_;
};

// The configuration with the environment's endpoint override applied, checked:
// no endpoint, an endpoint that is not https (or loopback http), or no usable
// public key is refused with its text.
std::expected<Updater, std::string> build_updater(const UpdaterConfig& config, UpdaterOptions options = {});

// Managed state: the update found by the latest check, until an installation
// takes it or another check replaces it.
struct PendingUpdate {
  void replace(std::optional<Update> u) {
    std::lock_guard lock(mu);
    update = std::move(u);
  }
  std::optional<Update> take() {
    std::lock_guard lock(mu);
    return std::exchange(update, std::nullopt);
  }
  std::optional<Update> peek() const {
    std::lock_guard lock(mu);
    return update;
  }

  mutable std::mutex mu;
  std::optional<Update> update;
};

// Broadcasts "vt://update-progress" {stage, downloaded, total}.
void emit_update_progress(AppHandle& app, std::string_view stage, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total);

// The exit code with which the shell's exit request means "restart".
inline constexpr int kRestartExitCode = 2147483647;

// What the application shell provides to an installation.
struct InstallHooks {
  // True while a translation runs: installing then is refused with "translation_on".
  std::function<bool()> translation_running;
  // Sets the process-wide quit flag, so the exit that follows is not refused.
  std::function<void()> set_quit_requested;
  // Asks the shell to restart the application (an exit request with
  // kRestartExitCode, then waiting for the end); in the application it does not return.
  std::function<void()> restart_app;
};

// Everything the two commands take; tests point it at their own servers and key.
struct UpdateSetup {
  UpdaterConfig config = configured_updater();
  UpdaterOptions options;
};

// `update_check`: {version, currentVersion, notes, date} of a newer release, or
// null; keeps the result (or nothing) in PendingUpdate. Blocking: run it off the
// main thread.
std::expected<ojson, std::string> update_check(AppHandle& app, const UpdateSetup& setup = {});

// `update_install`: takes the pending update (or checks again), downloads it with
// "download" progress, announces "install", verifies and installs it, announces
// "restart", sets the quit flag and restarts. Any failure is answered and the
// application keeps running as it was. Blocking: run it off the main thread.
// Installations never overlap: a call made while one runs waits for it and
// answers the same outcome.
std::expected<void, std::string> update_install(AppHandle& app, const InstallHooks& hooks,
                                                const UpdateSetup& setup = {});

// How many calls of `update_install` are waiting for a running installation.
int installs_waiting();

}  // namespace velmora::updater
