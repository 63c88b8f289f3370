/*
 * Finds out whether the virtual camera's loopback device exists and which command would install
 * what is missing. detect_vcam_support joins both halves: refresh_vcam_installed looks through the
 * video nodes for one whose cleaned card name equals kCameraLabel, and setup_hint picks a package
 * command from the os-release text. ProbeEnv supplies the device folder, the os-release path and
 * optionally the card reader, so the probe can run against substitutes. The UTF-8 and trimming
 * helpers make a raw card name comparable.
 */
#include "vcam/device.hpp"

#include "common/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace velmora::vcam {

namespace {

// The length is at least 1 even for invalid input, which keeps the loops over it moving forward.
struct Utf8Step {
  std::size_t length;  // bytes taken
  bool valid;          // a whole character; else the longest invalid prefix to replace
};

// The UTF-8 character at s[i], or the bytes that begin one but do not finish it
// (replaced together by one U+FFFD, as lossy decoders do).
Utf8Step utf8_step(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {1, true};
  std::size_t n = 0;
  // Bounds for the second byte, narrowed after some lead bytes to exclude overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4). Later bytes use the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return {1, false};
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (b(i + k) < lo_k || b(i + k) > hi_k) break;
  }
  // k counts the bytes that fit. E2 82 at the end of the text gives k = 2 of n = 3, so both bytes
  // are replaced together; E0 80 stops at k = 1, as 80 lies below A0.
  return {k, k == n};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto step = utf8_step(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto step = utf8_step(s, i);
    if (step.valid) out.append(s.substr(i, step.length));
    else out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}

// Unicode white space in UTF-8: the ASCII blanks and the wider set a card name
// may carry (no-break, ideographic and the like).
std::size_t space_at(std::string_view s, std::size_t i) {
  // Returns the byte length of the white space at s[i], or 0 if there is none.
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

// Works on whole UTF-8 sequences, since cutting single bytes could split a character. Text of
// nothing but white space gives an empty string.
std::string trim_space(const std::string& s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = space_at(s, b);
    if (!n) break;
    b += n;
  }
  // From the end: step back over whole sequences.
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = space_at(s, start);
    // The white space must fill the whole last sequence. For a trailing C2 A0, start steps back to
    // C2 and the length 2 matches; for a letter space_at gives 0 and the loop ends.
    if (n != e - start) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Removes any number of quotes at either end, whether or not they pair up.
std::string_view trim_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

}  // namespace

// Answers the whole fixed-size card field, including the NUL and whatever follows it; card_name
// does the cutting. A node that cannot be opened or does not answer the query gives nullopt, which
// the search skips.
std::optional<std::string> query_v4l2_card(const std::filesystem::path& node) {
  // Non-blocking, so that a node that is no device (a pipe named video*) cannot hold the probe.
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability cap{};
  int r;
  // A signal can interrupt the ioctl, which says nothing about the device, so that one error is
  // retried.
  do {
    r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  if (r < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(cap.card), sizeof(cap.card));
}

// Cuts at the first NUL before decoding, so that padding bytes cannot end up in the name.
std::string card_name(std::string_view raw) {
  if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  return trim_space(lossy_utf8(raw));
}

// Collects the candidate nodes first and reads their cards afterwards in sorted order, so the
// result does not depend on the order in which the folder lists them. An unreadable folder counts
// as no camera.
std::optional<std::filesystem::path> find_loopback_camera(const ProbeEnv& env) {
  std::error_code ec;
  std::filesystem::directory_iterator it(env.dev_dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> nodes;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!valid_utf8(name) || !name.starts_with("video")) continue;
    nodes.push_back(it->path());
  }
  // This is plain text order, so video10 comes before video2; with several matching devices the
  // first in that order is returned.
  std::sort(nodes.begin(), nodes.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  // Binding to a const reference keeps the temporary CardReader alive until the function returns.
  const CardReader& read = env.read_card ? env.read_card : CardReader(query_v4l2_card);
  for (const auto& node : nodes) {
    auto raw = read(node);
    if (!raw) continue;
    if (card_name(*raw) == kCameraLabel) return node;
  }
  return std::nullopt;
}

// Sets just `installed`; the other fields keep the defaults of BackendProbe.
BackendProbe refresh_vcam_installed(const ProbeEnv& env) {
  BackendProbe p;
  p.installed = find_loopback_camera(env).has_value();
  return p;
}

// Answers the first line that assigns `key`, without its outer quotes, or an empty string if there
// is none. The "=" must follow the key directly, so "ID" does not match a line "ID_LIKE=debian".
std::string os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(trim_quotes(line.substr(key.size() + 1)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

// ID and ID_LIKE are searched together, so a derived distribution gets its parent's command: ID
// "rocky" with an ID_LIKE containing "rhel" selects dnf. An unrecognised or empty os-release falls
// to the Debian row, and an unknown component gives an empty string.
std::string setup_hint(std::string_view component, std::string_view os_release) {
  const std::string family = os_release_value(os_release, "ID") + " " + os_release_value(os_release, "ID_LIKE");
  enum { Fedora, Arch, Debian } f = Debian;
  if (family.find("fedora") != std::string::npos || family.find("rhel") != std::string::npos) f = Fedora;
  else if (family.find("arch") != std::string::npos) f = Arch;

  struct Row {
    std::string_view fedora, arch, debian;
  };
  static constexpr Row kCamera{"sudo dnf install akmod-v4l2loopback", "sudo pacman -S v4l2loopback-dkms",
                               "sudo apt install v4l2loopback-dkms"};
  static constexpr Row kTools{"sudo dnf install pulseaudio-utils", "sudo pacman -S libpulse",
                              "sudo apt install pulseaudio-utils"};
  static constexpr Row kServer{"sudo dnf install pipewire-pulseaudio wireplumber",
                               "sudo pacman -S pipewire-pulse wireplumber", "sudo apt install pipewire-pulse wireplumber"};
  const Row* row = nullptr;
  if (component == "camera") row = &kCamera;
  else if (component == "tools") row = &kTools;
  else if (component == "no_server" || component == "pulseaudio") row = &kServer;
  if (!row) return {};
  switch (f) {
    case Fedora: return std::string(row->fedora);
    case Arch: return std::string(row->arch);
    default: return std::string(row->debian);
  }
}

// An unreadable os-release file is treated as empty text, so setup_hint still gives a command.
// That command is filled in for every state, even when the device is present.
VcamStatus detect_vcam_support(const Prefs& prefs, const ProbeEnv& env) {
  const BackendProbe probe = refresh_vcam_installed(env);
  const std::string os_release = read_file(env.os_release).value_or(std::string());
  VcamStatus s;
  s.supported = probe.supported;
  s.installed = probe.installed;
  s.backend = probe.backend;
  s.enabled = prefs.enabled;
  s.source = prefs.source;
  s.camera_id = prefs.camera_id;
  // A needed approval takes precedence over a missing device. With the device present, an enabled
  // camera is reported as Starting, because this probe sees that the device exists and not whether
  // pictures flow.
  if (probe.needs_approval) s.state = VcamState::NeedsApproval;
  else if (!probe.installed) s.state = VcamState::NotInstalled;
  else s.state = prefs.enabled ? VcamState::Starting : VcamState::Off;
  s.width = 1280;
  s.height = 720;
  s.setup_command = setup_hint("camera", os_release);
  return s;
}

}  // namespace velmora::vcam
