/*
 * Finds, verifies and installs a newer release of the application, and runs the two commands the
 * views call for it. build_updater settles the endpoints and the key and hands out an Updater,
 * whose check asks the endpoints in turn and whose download_and_install fetches the package,
 * checks its signature and replaces the executable. update_check leaves its find in the managed
 * PendingUpdate, where update_install picks it up; with nothing pending, the installation checks
 * by itself. A process-wide InstallRun lets one installation run while later callers wait for its
 * outcome.
 */
#include "updater/updater.hpp"

#include "base/common/json.hpp"
#include "base/common/text.hpp"

#include "base/common/paths.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/url.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#ifndef VELMORA_UPDATER_WEB_URL_VALUE
#define VELMORA_UPDATER_WEB_URL_VALUE ""
#endif
#ifndef VELMORA_UPDATER_STORAGE_URL_VALUE
#define VELMORA_UPDATER_STORAGE_URL_VALUE ""
#endif
#ifndef VELMORA_UPDATER_PUBKEY_VALUE
#define VELMORA_UPDATER_PUBKEY_VALUE ""
#endif

namespace velmora::updater {

namespace fs = std::filesystem;

namespace {

// Strips every slash at the end, so that joining a base with a path that begins with "/" leaves a
// single slash between them: "host//" becomes "host".
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string current_version_of(const UpdaterOptions& o) {
  return o.current_version.empty() ? std::string(kAppVersion) : o.current_version;
}

// The bundle type named in endpoint templates: this platform ships the
// executable in a tar.gz.
constexpr const char* kBundleType = "tar.gz";

}  // namespace

// The web endpoint goes in before the storage one because Updater::check asks them in list order.
// A base that is empty after trimming adds no endpoint; with neither, build_updater refuses the
// configuration unless the environment names an endpoint.
UpdaterConfig configured_updater() {
  UpdaterConfig c;
  std::string web = without_trailing_slash(VELMORA_UPDATER_WEB_URL_VALUE);
  std::string storage = without_trailing_slash(VELMORA_UPDATER_STORAGE_URL_VALUE);
  if (!web.empty()) c.endpoints.push_back(web + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}");
  if (!storage.empty()) c.endpoints.push_back(storage + "/storage/v1/object/public/vt-releases/updater.json");
  c.pubkey = VELMORA_UPDATER_PUBKEY_VALUE;
  return c;
}

// A value that is unset, not UTF-8 or without an accepted prefix is ignored and the configured
// list stands. An accepted one replaces the whole list, so the configured endpoints are no
// fallback for it: if it does not parse, the list stays empty and build_updater answers that there
// are no endpoints.
std::vector<std::string> effective_endpoints(const UpdaterConfig& config) {
  const char* raw = std::getenv("VT_UPDATE_URL");
  if (!raw || !valid_utf8(raw)) return config.endpoints;
  std::string_view value = trim_unicode_space(raw);
  bool allowed_prefix =
      value.starts_with("https://") || value.starts_with("http://127.0.0.1") || value.starts_with("http://localhost");
  if (!allowed_prefix) return config.endpoints;

  // The prefix alone would also let "http://localhost.example.com" through; such
  // a value still replaces the list, and building the updater then refuses it
  // because plain http is accepted only on the loopback host exactly.
  std::vector<std::string> list;
  if (auto url = normalise_url(value)) list.push_back(*url);
  spdlog::info("updater: endpoint override {}", json(list).dump(-1, ' ', false, json::error_handler_t::replace));
  return list;
}

Updater::Updater(std::vector<std::string> endpoints, std::string pubkey, UpdaterOptions options)
    : endpoints_(std::move(endpoints)), pubkey_(std::move(pubkey)), options_(std::move(options)) {}

// Refuses a bad setup before a request is made. One endpoint that fails the transport check is
// enough to refuse the whole list, and the templates are checked as they are, before their
// placeholders are filled.
std::expected<Updater, std::string> build_updater(const UpdaterConfig& config, UpdaterOptions options) {
  std::vector<std::string> endpoints = effective_endpoints(config);
  if (endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");
  for (const auto& e : endpoints) {
    if (!check_transport(e))
      return std::unexpected("The configured updater endpoint must use a secure protocol like `https`.");
  }
  if (trim_ascii_space(config.pubkey).empty()) return std::unexpected("The updater has no public key configured.");
  // Decoded here just to refuse a broken key early. The Updater keeps the text, and
  // download_and_install decodes it again.
  if (auto key = decode_public_key(config.pubkey); !key) return std::unexpected(key.error());
  return Updater(std::move(endpoints), config.pubkey, std::move(options));
}

// Has three kinds of answer: an update, an empty optional when the deciding endpoint has nothing
// newer, and an error when no endpoint gave a usable reply. Each failure overwrites last_error, so
// the final text names the last endpoint's trouble.
std::expected<std::optional<Update>, std::string> Updater::check() const {
  std::string current = current_version_of(options_);
  // These values are positional and must follow the field order of TemplateValues: current
  // version, target, arch, bundle type.
  TemplateValues values{current, "linux", std::string(target_arch()), kBundleType};
  std::string last_error = "no endpoint answered";
  for (const auto& endpoint : endpoints_) {
    std::string url = fill_template(endpoint, values);
    auto reply = http_get(url, "application/json", options_.http);
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    // "No Content": the server knows of nothing newer.
    if (reply->status == 204) return std::optional<Update>();
    // A failed request, a status outside 200 to 299 or an unusable manifest moves on to the next
    // endpoint, whereas a 204 or a readable manifest ends the search. With two endpoints, a 503
    // from the first leads to the second, but a 204 does not.
    if (reply->status < 200 || reply->status > 299) {
      last_error = "the update server answered with status " + std::to_string(reply->status);
      continue;
    }
    auto found = read_manifest(reply->body, current);
    if (!found) {
      last_error = found.error();
      continue;
    }
    return found;
  }
  return std::unexpected("Could not fetch a valid release JSON from the remote: " + last_error);
}

std::expected<void, std::string> Updater::download_and_install(const Update& update, const DownloadProgress& on_chunk,
                                                               const std::function<void()>& on_verify) const {
  // Resolved before the download, so that a missing target costs no transfer.
  fs::path target = options_.install_target.empty() ? default_install_target() : options_.install_target;
  if (target.empty()) return std::unexpected("cannot find the installed application");

  fs::path dir = options_.download_dir.empty() ? app_cache_dir() / "updates" : options_.download_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot store the update: " + ec.message());
  ::chmod(dir.c_str(), 0700);
  // mkstemp needs a writable buffer: it replaces the X's in place and creates the file, so tmpl
  // holds the real name from here on. The descriptor is closed at once because the later steps
  // work by path.
  std::string tmpl = (dir / "package-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected("cannot store the update: " + std::string(std::strerror(errno)));
  ::close(fd);
  // Deletes the package on each way out below, early returns and a finished installation alike. It
  // is set up after mkstemp because it copies the final name, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  struct RemoveFile {
    fs::path p;
    ~RemoveFile() {
      std::error_code e;
      fs::remove(p, e);
    }
  } remove_package{tmpl};

  auto bytes = download_file(update.download_url, tmpl, options_.http, on_chunk);
  if (!bytes) return std::unexpected(bytes.error());
  if (on_verify) on_verify();

  // Nothing of the package is unpacked or run before its signature holds.
  auto key = decode_public_key(pubkey_);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_signature(update.signature);
  if (!sig) return std::unexpected(sig.error());
  if (auto ok = verify_file(*key, *sig, tmpl); !ok) return std::unexpected(ok.error());

  return install_package(tmpl, target);
}

// The payload carries its "total" key in each case, with null when the size is not known.
void emit_update_progress(AppHandle& app, std::string_view stage, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total) {
  ojson payload = ojson::object();
  payload["stage"] = stage;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? ojson(*total) : ojson(nullptr);
  // A view that cannot be reached must not stop the installation.
  try {
    app.emit("vt://update-progress", payload);
  } catch (...) {}
}

// Builds a new updater per call, so the environment override is read again each time. An error
// returns before PendingUpdate is touched and leaves an earlier find in place, while an answer of
// "nothing newer" clears it.
std::expected<ojson, std::string> update_check(AppHandle& app, const UpdateSetup& setup) {
  auto updater = build_updater(setup.config, setup.options);
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  if (*found) spdlog::info("updater: {} -> {} available", (*found)->current_version, (*found)->version);
  ojson reply = *found ? update_summary(**found) : ojson(nullptr);
  if (auto pending = app.try_state<PendingUpdate>()) pending->replace(*found);
  return reply;
}

namespace {

// One installation at a time in the process. Every window may ask (the settings
// window and the bar each install automatically when told to); a request that
// arrives while one runs waits for it and answers its outcome, instead of
// downloading and replacing the executable a second time underneath it.
struct InstallRun {
  // Guards all the fields below.
  std::mutex mu;
  std::condition_variable done;
  bool running = false;
  std::uint64_t finished = 0;  // installations ended so far
  int waiting = 0;
  // Outcome of the latest finished run. It starts out as a success, so it means something only
  // after `finished` has moved on.
  std::expected<void, std::string> last;
};

InstallRun& install_run() {
  static InstallRun run;
  return run;
}

std::expected<void, std::string> install_once(AppHandle& app, const InstallHooks& hooks, const UpdateSetup& setup);

}  // namespace

int installs_waiting() {
  auto& run = install_run();
  std::lock_guard lock(run.mu);
  return run.waiting;
}

// The first caller marks the run as started, installs, then publishes the outcome; a caller that
// finds `running` set waits and returns the published outcome without installing.
std::expected<void, std::string> update_install(AppHandle& app, const InstallHooks& hooks, const UpdateSetup& setup) {
  // Asked before looking for a running installation, so a call made during a translation is
  // refused even if it could have waited.
  if (hooks.translation_running && hooks.translation_running()) return std::unexpected("translation_on");

  auto& run = install_run();
  {
    std::unique_lock lock(run.mu);
    if (run.running) {
      // The waiter watches the count and not `running`: with `finished` at 4 it leaves at 5, even
      // if a further run has set `running` again before it wakes.
      const auto ends = run.finished + 1;
      ++run.waiting;
      run.done.wait(lock, [&] { return run.finished >= ends; });
      --run.waiting;
      return run.last;
    }
    run.running = true;
  }
  // Runs with the mutex released, so that other callers can register as waiting and
  // installs_waiting can answer meanwhile.
  auto result = install_once(app, hooks, setup);
  {
    std::lock_guard lock(run.mu);
    // Count and outcome change under one lock, so a waiter that sees the new count also finds the
    // result stored.
    run.running = false;
    ++run.finished;
    run.last = result;
  }
  run.done.notify_all();
  return result;
}

namespace {

// Taking the pending update empties the state, so a call after a failure looks for the release
// anew unless another check has stored one.
std::expected<void, std::string> install_once(AppHandle& app, const InstallHooks& hooks, const UpdateSetup& setup) {
  std::optional<Update> update;
  if (auto pending = app.try_state<PendingUpdate>()) update = pending->take();

  auto updater = build_updater(setup.config, setup.options);
  if (!updater) return std::unexpected(updater.error());
  if (!update) {
    auto found = updater->check();
    if (!found) return std::unexpected(found.error());
    // Finding nothing is an error here, since there is nothing to install, although update_check
    // answers null for the same case.
    if (!*found) return std::unexpected("no update");
    update = std::move(**found);
  }

  auto done = updater->download_and_install(
      *update,
      [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        emit_update_progress(app, "download", downloaded, total);
      },
      [&] { emit_update_progress(app, "install", 0, std::nullopt); });
  if (!done) {
    spdlog::warn("updater: installing {} failed: {}", update->version, done.error());
    return std::unexpected(done.error());
  }

  spdlog::info("updater: {} installed, restarting", update->version);
  emit_update_progress(app, "restart", 0, std::nullopt);
  // The quit flag has to be set before the restart is requested. Both hooks are optional: without
  // restart_app the call returns success and the process goes on.
  if (hooks.set_quit_requested) hooks.set_quit_requested();
  if (hooks.restart_app) hooks.restart_app();
  return {};
}

}  // namespace

}  // namespace velmora::updater
