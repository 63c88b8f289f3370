/*
 * Answers the command line and the views about the virtual cable and the application's driver.
 * Cable installation goes to sound_server, whose status byte is either 255 or an index into the
 * failure table. The command line gets that as a printed line with an exit status, the views as
 * JSON or as a kind and code joined by U+001F. Driver requests touch no device: their answers vary
 * only with the bundled version, the tone frequency asked for and whether a translation runs.
 */
#include "audio/virtual_devices/virtual_devices.hpp"

#include "audio/devices/devices.hpp"
#include "base/common/files.hpp"
#include "base/common/json.hpp"
#include "base/common/text.hpp"
#include "audio/pulse/client.hpp"
#include "audio/sound_server/cli_log.hpp"
#include "audio/sound_server/report.hpp"
#include "audio/sound_server/sys.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace velmora::virtual_devices {

namespace {

// The position is the failure index, and run_install_virtual_mic also builds its exit status from
// it, so reordering entries changes what callers see.
constexpr std::pair<const char*, const char*> kCable[] = {
    {"download", "V-VB01"}, {"denied", "V-VB02"},    {"failed", "V-VB03"},
    {"restart", "V-VB04"},  {"cancelled", "V-VB05"}, {"unsupported", "V-VB06"},
};
// kDriverUnsupported (5) must keep pointing at the "unsupported" entry.
constexpr std::pair<const char*, const char*> kDriver[] = {
    {"missing", "V-VA01"},   {"denied", "V-VA02"},      {"blocked", "V-VA03"},      {"failed", "V-VA04"},
    {"notLoaded", "V-VA05"}, {"unsupported", "V-VA06"}, {"removeFailed", "V-VA07"}, {"needsApproval", "V-VA08"},
};

bool has_arg(const std::vector<std::string>& args, std::string_view opt) {
  return std::find(args.begin(), args.end(), opt) != args.end();
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The tone frequency: the argument after the first `--driver-tone`, from 20
// to 20000 Hz, else 1000.
double tone_frequency(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--driver-tone");
  // The increment steps from the option to its value; an option that ends the list has none and
  // gets the default.
  if (it == args.end() || ++it == args.end()) return 1000.0;
  std::string_view v = *it;
  // from_chars accepts no leading plus, so "+440" is read as "440".
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double f = 0.0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
  // The whole argument must be a number: "440Hz" stops at the H and gives 1000.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return 1000.0;
  // Written as a negated range so that NaN, which from_chars can parse and which fails both
  // comparisons, also gives 1000.
  if (!(f >= 20.0 && f <= 20000.0)) return 1000.0;
  return f;
}

}  // namespace

std::optional<std::pair<const char*, const char*>> cable_failure(uint8_t index) {
  if (index < std::size(kCable)) return kCable[index];
  return std::nullopt;
}

std::optional<std::pair<const char*, const char*>> driver_failure(uint8_t index) {
  if (index < std::size(kDriver)) return kDriver[index];
  return std::nullopt;
}

std::string cable_failure_text(uint8_t index) {
  // An index outside the table is reported as "failed" (entry 2).
  auto f = cable_failure(index).value_or(kCable[2]);
  return fmt::format("{}\x1f{}", f.first, f.second);
}

std::string driver_failure_text(uint8_t index) {
  auto f = driver_failure(index).value_or(kDriver[kDriverUnsupported]);
  return fmt::format("{}\x1f{}", f.first, f.second);
}

// ---- Command-line modes ---------------------------------------------------

uint8_t run_install_virtual_mic(sound_server::SoundTools& tools, std::ostream& out) {
  const uint8_t status = sound_server::create_virtual_devices_status(tools);
  if (status == kCableOk) {
    out << "ok\n" << std::flush;
    return 0;
  }
  // Only download, denied and failed are installation outcomes here.
  const uint8_t index = status <= 2 ? status : 2;
  // The index is at most 2 here, so the lookup finds an entry and the dereference holds.
  auto f = *cable_failure(index);
  out << f.first << ' ' << f.second << '\n' << std::flush;
  // Status 1 prints "denied V-VB02" and returns 11; status 5 is folded into 2 and returns 12.
  return static_cast<uint8_t>(10 + index);
}

uint8_t run_install_virtual_mic() {
  sound_server::silence_logging_for_cli();
  return run_install_virtual_mic(*sound_server::sound_tools(), std::cout);
}

int run_audio_devices_cli(sound_server::SoundTools& tools, std::ostream& err,
                          const std::function<void()>& wait_between_tries) {
  constexpr int kTries = 15;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    auto r = sound_server::create_virtual_devices(tools);
    if (r) return 0;
    // Missing tools end the loop at once, with their own status, instead of using up the remaining
    // tries.
    if (r.error() == "tools") {
      err << "velmora: pulseaudio-utils missing\n" << std::flush;
      return 2;
    }
    // Only the last try's error is printed; earlier ones are dropped because a later try may
    // succeed.
    if (attempt == kTries) err << "velmora: virtual audio devices not created (" << r.error() << ")\n" << std::flush;
    wait_between_tries();
  }
  return 1;
}

int run_audio_devices_cli() {
  sound_server::silence_logging_for_cli();
  return run_audio_devices_cli(*sound_server::sound_tools(), std::cerr,
                               [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
}

void run_label_cable_cli(const std::vector<std::string>& args, std::ostream& out) {
  // --dry-run and --elevated change nothing where there is no outside cable to label.
  (void)has_arg(args, "--dry-run");
  (void)has_arg(args, "--elevated");
  out << "NotFound\n" << std::flush;
}

void run_label_cable_cli(const std::vector<std::string>& args) {
  sound_server::silence_logging_for_cli();
  run_label_cable_cli(args, std::cout);
}

std::optional<int> run_driver_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The options are tested in a fixed order, so installing or removing wins over the status, and
  // the status over the tone, when several are given.
  if (has_arg(args, "--install-driver") || has_arg(args, "--uninstall-driver")) {
    out << "unsupported V-VA06\n" << std::flush;
    return 25;
  }
  if (has_arg(args, "--driver-status")) {
    out << driver_status().dump(2) << '\n' << std::flush;
    return 1;
  }
  if (has_arg(args, "--driver-tone")) {
    // The frequency line goes to `out` and the failure to `err`; no tone is played, and the status
    // is 1.
    out << fmt::format("tom de {} Hz por 10 s no Velmora Microphone\n", tone_frequency(args)) << std::flush;
    err << "driver Velmora Audio não compilado (feature velmora-driver)\n" << std::flush;
    return 1;
  }
  return std::nullopt;
}

std::optional<int> run_driver_cli(const std::vector<std::string>& args) {
  // Called for every start of the program: only a driver option silences the log.
  for (const char* opt : {"--install-driver", "--uninstall-driver", "--driver-status", "--driver-tone"})
    if (has_arg(args, opt)) {
      sound_server::silence_logging_for_cli();
      break;
    }
  return run_driver_cli(args, std::cout, std::cerr);
}

std::filesystem::path driver_resource_dir(const std::filesystem::path& base) {
  return base / "resources" / "driver" / "windows" / "x64";
}

std::optional<std::string> parse_driver_version(std::string_view text) {
  // `whole` owns the trimmed text that the views below point into, so it must live until both
  // numbers are parsed.
  const std::string whole = trimmed(text);
  std::string_view t = whole;
  std::string_view major = t, minor = "0";
  if (auto p = t.find('.'); p != std::string_view::npos) {
    major = t.substr(0, p);
    std::string_view rest = t.substr(p + 1);
    // Anything after a second dot is dropped: "1.2.3" gives "1.2", while "7" keeps the default
    // minor and gives "7.0".
    minor = rest.substr(0, rest.find('.'));
  }
  auto a = sound_server::parse_u32(trimmed(major));
  auto b = sound_server::parse_u32(trimmed(minor));
  // Each number must fit in 16 bits, so "65536.0" gives nothing.
  if (!a || !b || *a > 65535 || *b > 65535) return std::nullopt;
  return fmt::format("{}.{}", *a, *b);
}

std::optional<std::string> bundled_driver_version() {
  // Searched in order: the folder named by the variable comes before the one beside the
  // executable.
  std::vector<std::filesystem::path> candidates;
  // The variable counts only as text: a value that is not valid UTF-8 names no folder.
  if (const char* env = std::getenv("VELMORA_DRIVER_DIR"); env && valid_utf8(env))
    candidates.emplace_back(*env ? env : ".");
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, this candidate is left out and the search goes on with what the
  // variable gave.
  if (!ec && exe.has_parent_path()) candidates.push_back(driver_resource_dir(exe.parent_path()));
  for (const auto& dir : candidates) {
    if (!regular_file(dir / "velmora_audio.inf") || !regular_file(dir / "velmora_audio.sys")) continue;
    auto text = read_file(dir / "VERSION");
    // The first folder holding both driver files decides: an unreadable or malformed VERSION there
    // gives nothing, and later candidates are not tried.
    if (!text) return std::nullopt;
    return parse_driver_version(*text);
  }
  return std::nullopt;
}

json driver_status() {
  json j = json::object();
  j["supported"] = false;
  j["installed"] = false;
  j["version"] = nullptr;
  auto v = bundled_driver_version();
  // The one field that is not constant: null when no bundled driver with a readable version is
  // found.
  j["bundledVersion"] = v ? json(*v) : json(nullptr);
  j["updateAvailable"] = false;
  j["compatible"] = false;
  j["latencyMs"] = nullptr;
  j["micInUse"] = false;
  j["speakerInUse"] = false;
  j["micUnderruns"] = nullptr;
  j["arch"] = "x64";
  j["needsApproval"] = false;
  return j;
}

// ---- View commands ---------------------------------------------------------

// The bar asks every 10 s: answered from the sound server's listing the
// client keeps, without starting pactl.
json vbcable_status() {
  // A state without the microphone source answers false directly; virtual_mic_loaded is asked only
  // when the client has no state to give.
  if (auto st = pulse::client()->synced_state()) return st->source(sound_server::kMicSource) != nullptr;
  return sound_server::virtual_mic_loaded();
}

std::expected<json, std::string> install_vbcable() {
  const uint8_t status = sound_server::create_virtual_devices_status();
  if (status == kCableOk) return json(true);
  // Every status but 255 is taken as a failure index: 1 gives "denied" and "V-VB02", and one past
  // the table gives "failed".
  return std::unexpected(cable_failure_text(status));
}

json virtual_audio_status() { return sound_server::virtual_audio_report(); }

std::expected<json, std::string> install_driver(bool translation_running) {
  // Tested first, so a running translation is reported rather than the missing support. This text
  // is a bare word without the U+001F separator.
  if (translation_running) return std::unexpected(std::string("translation_on"));
  // There is no driver of our own on Linux: the installation job yields "unsupported".
  return std::unexpected(driver_failure_text(kDriverUnsupported));
}

}  // namespace velmora::virtual_devices
