/*
 * Chooses the input or output device to use and describes the devices as JSON, telling them apart
 * by name. A name is taken from the device, then lower-cased or normalized for comparison. Picking
 * returns the system default unless its name looks virtual; then it falls back to the last real
 * default seen, and after that to the listed devices. Those remembered names are shared by the
 * whole process behind one lock. Building the device list also picks in both directions, so it can
 * update them too.
 */
#include "audio/devices.hpp"

#include "linux_audio/cli_log.hpp"
#include "linux_audio/sys.hpp"

#include <fmt/format.h>

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <iostream>
#include <locale.h>
#include <mutex>

namespace velmora::audio {

namespace {

std::u32string decode_utf8(std::string_view s) {
  // Invalid input becomes valid text first (one U+FFFD per invalid subpart),
  // so the walk below only meets well-formed sequences.
  const std::string t = linux_audio::lossy_utf8(s);
  std::u32string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte alone gives the length, which holds only because the text is well-formed here.
    // Bytes C3 A9 give length 2 and (0x03 << 6) | 0x29 = U+00E9.
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3Fu);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Appends the UTF-8 form of one code point: U+00E9 becomes C3 A9. The value is not checked, so
// callers pass decoded characters, their case mappings or constants.
void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Made once, on first use, and kept. It is null when the system cannot provide the locale; the
// case mappings then change ASCII letters only.
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t lower_cp(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t l = utf8_locale();
  if (!l) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Guards the two names below: the last default of each direction that was neither virtual nor
// blank, empty until one is seen.
std::mutex g_last_mu;
std::string g_last_in;
std::string g_last_out;

}  // namespace

namespace {

char32_t upper_cp(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t l = utf8_locale();
  if (!l) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
}

// A character counts as cased when either mapping changes it, so digits, blanks and punctuation
// end a word for the sigma rule.
bool is_cased(char32_t c) { return lower_cp(c) != c || upper_cp(c) != c; }

// Characters that the final-sigma rule looks through.
bool is_case_ignorable(char32_t c) {
  return c == 0x27 || c == 0x2E || c == 0x3A || c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xAD || c == 0xAF ||
         c == 0xB4 || c == 0xB7 || c == 0xB8 || c == 0x2018 || c == 0x2019 || c == 0x2024 || c == 0x2027 ||
         (c >= 0x300 && c <= 0x36F);
}

// Capital sigma at the end of a word lower-cases to the final form.
bool final_sigma(const std::u32string& cps, size_t i) {
  size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(cps[j])) continue;
    before = is_cased(cps[j]);
    break;
  }
  // A sigma with no letter before it, such as one standing alone, is not at the end of a word.
  if (!before) return false;
  for (size_t k = i + 1; k < cps.size(); ++k) {
    if (is_case_ignorable(cps[k])) continue;
    // The first character that is not looked through decides: a letter means the word goes on.
    return !is_cased(cps[k]);
  }
  return true;
}

}  // namespace

std::string lower_unicode(std::string_view s) {
  // The full lower-case mapping: one character (capital I with dot above)
  // becomes two, and capital sigma depends on its place in the word.
  std::string out;
  out.reserve(s.size());
  const std::u32string cps = decode_utf8(s);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == 0x130) {
      encode_utf8(U'i', out);
      encode_utf8(0x307, out);
    } else if (c == 0x3A3) {
      encode_utf8(final_sigma(cps, i) ? 0x3C2 : 0x3C3, out);
    } else {
      encode_utf8(lower_cp(c), out);
    }
  }
  return out;
}

// Strips white space from both ends by tracking where the first non-blank character starts and the
// last one ends. For "  Mic " these are 2 and 5, which leaves "Mic".
std::string trim_ws(std::string_view s) {
  // Byte offsets of every code point, so the kept middle is returned as it was.
  size_t first = s.size(), last = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A byte that cannot lead a sequence, or a sequence cut off by the end of the text, is stepped
    // over as one byte. It decodes to something other than white space, so it is kept.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    const std::u32string cp = decode_utf8(s.substr(i, len));
    const bool ws = cp.size() == 1 && is_ws(cp[0]);
    if (!ws) {
      if (first == s.size()) first = i;
      last = i + len;
    }
    i += len;
  }
  // `first` still at its starting value means nothing but white space was met, or the text was
  // empty.
  if (first == s.size()) return {};
  return std::string(s.substr(first, last - first));
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

// Takes the first line of the description, or the id when there is no description. "USB
// Audio\nFront" gives "USB Audio".
std::string device_name(const AudioDevice& d) {
  auto desc = d.description();
  std::string raw;
  if (!desc || desc->empty()) {
    raw = d.id();
  } else {
    raw = desc->substr(0, desc->find('\n'));
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  }
  // Names go to the views as JSON text: keep them valid UTF-8.
  return linux_audio::lossy_utf8(raw);
}

bool is_virtual_device(std::string_view name) {
  const std::string l = lower_unicode(name);
  // Matched anywhere in the lower-cased name, so entries added here must be lower-case themselves.
  for (const char* w : {"cable", "voicemeeter", "vb-audio", "velmora mic", "velmora speaker", "velmora phone"})
    if (contains(l, w)) return true;
  return false;
}

// Drops a number such as "2- " at the start of the name or right after "(", so a device still
// matches when only that number changed. "Headset (3- USB Audio)" becomes "headset (usb audio)".
std::string normalize_device_name(std::string_view name) {
  const std::u32string cps = decode_utf8(lower_unicode(trim_ws(name)));
  std::string out;
  size_t i = 0;
  bool start = true;  // at the first character, or right after "("
  while (i < cps.size()) {
    if (start) {
      size_t j = i;
      while (j < cps.size() && cps[j] >= '0' && cps[j] <= '9') ++j;
      // Digits alone are not enough: without the dash and blank after them they belong to the name
      // and are copied.
      if (j > i && j + 1 < cps.size() && cps[j] == '-' && cps[j + 1] == ' ') {
        i = j + 2;  // the character after the blank is not a new start
        start = false;
        continue;
      }
    }
    start = cps[i] == '(';
    encode_utf8(cps[i], out);
    ++i;
  }
  return out;
}

namespace {

struct Named {
  DevicePtr dev;
  std::string name;
};

std::vector<Named> list_named(AudioHost& host, bool is_input) {
  std::vector<Named> out;
  auto devs = is_input ? host.input_devices() : host.output_devices();
  // A failed listing counts as no devices; callers see an empty vector, not an error.
  if (!devs) return out;
  for (auto& d : *devs) out.push_back({d, device_name(*d)});
  return out;
}

bool has_loopback_word(std::string_view name) {
  const std::string l = lower_unicode(name);
  for (const char* w : {"stereo mix", "mixagem est", "mezcla est", "what u hear", "wave out mix"})
    if (contains(l, w)) return true;
  return false;
}

}  // namespace

// Tries ever weaker matches and stops at the first that succeeds, so the order of the steps below
// is the order of preference. Within a step the host's listing order decides.
std::expected<DeviceChoice, std::string> pick_device(AudioHost& host, bool is_input) {
  DevicePtr def = is_input ? host.default_input_device() : host.default_output_device();
  const std::string d = def ? device_name(*def) : std::string();
  if (def && !is_virtual_device(d)) {
    // A default with a blank name is still returned, but not remembered, since it could not be
    // found again by name.
    if (!is_blank(d)) {
      std::lock_guard lock(g_last_mu);
      std::string& slot = is_input ? g_last_in : g_last_out;
      if (slot != d) slot = d;
    }
    return DeviceChoice{def, std::nullopt};
  }
  const auto list = list_named(host, is_input);
  std::string r;
  {
    // Copied out so that the name comparisons below run without the lock.
    std::lock_guard lock(g_last_mu);
    r = is_input ? g_last_in : g_last_out;
  }
  const bool r_usable = !is_blank(r) && !is_virtual_device(r);
  const std::string r_norm = r_usable ? normalize_device_name(r) : std::string();
  auto real = [](const std::string& n) { return !is_blank(n) && !is_virtual_device(n); };

  const Named* chosen = nullptr;
  auto first = [&](auto pred) -> const Named* {
    for (const auto& n : list)
      if (pred(n)) return &n;
    return nullptr;
  };
  if (r_usable) chosen = first([&](const Named& n) { return n.name == r; });
  // The remembered device may have come back under another number: "Mic (2- USB)" and "Mic (3-
  // USB)" both normalize to "mic (usb)".
  if (!chosen && r_usable)
    chosen = first([&](const Named& n) { return real(n.name) && normalize_device_name(n.name) == r_norm; });
  // Inputs that record the computer's own sound are passed over here and accepted only by the next
  // step.
  if (!chosen) chosen = first([&](const Named& n) { return real(n.name) && !has_loopback_word(n.name); });
  if (!chosen) chosen = first([&](const Named& n) { return real(n.name); });
  // No real device is left, so the virtual default itself is taken if it is listed.
  if (!chosen) chosen = first([&](const Named& n) { return n.name == d; });
  if (!chosen) return std::unexpected(fmt::format("nenhum dispositivo de {} no sistema", direction_word(is_input)));
  DeviceChoice c{chosen->dev, std::nullopt};
  // Stays unset when the last step chose the default itself, as nothing was replaced then.
  if (!d.empty() && d != chosen->name) c.replaced_default = d;
  return c;
}

std::expected<DeviceChoice, std::string> pick_device(bool is_input) { return pick_device(*audio_host(), is_input); }

// A direction where picking fails leaves its name empty.
std::pair<std::string, std::string> default_device_names(AudioHost& host) {
  std::pair<std::string, std::string> out;
  if (auto c = pick_device(host, true)) out.first = device_name(*c->device);
  if (auto c = pick_device(host, false)) out.second = device_name(*c->device);
  return out;
}

std::pair<std::string, std::string> default_device_names() { return default_device_names(*audio_host()); }

ojson to_json(const DeviceEntry& e) {
  ojson j = ojson::object();
  j["name"] = e.name;
  j["isDefault"] = e.is_default;
  j["isCable"] = e.is_cable;
  return j;
}

ojson to_json(const DeviceList& l) {
  ojson j = ojson::object();
  ojson ins = ojson::array(), outs = ojson::array();
  for (const auto& e : l.inputs) ins.push_back(to_json(e));
  for (const auto& e : l.outputs) outs.push_back(to_json(e));
  j["inputs"] = std::move(ins);
  j["outputs"] = std::move(outs);
  j["loopbackSupported"] = l.loopback_supported;
  j["host"] = l.host;
  j["defaultInput"] = l.default_input;
  j["defaultOutput"] = l.default_output;
  j["systemMic"] = l.system_mic;
  j["systemPhones"] = l.system_phones;
  return j;
}

DeviceList build_device_list(AudioHost& host, bool mic_loaded) {
  DeviceList l;
  DevicePtr din = host.default_input_device();
  DevicePtr dout = host.default_output_device();
  const std::string d_in = din ? device_name(*din) : std::string();
  const std::string d_out = dout ? device_name(*dout) : std::string();
  l.host = host.name();
  l.loopback_supported = true;
  l.default_input = d_in;
  l.default_output = d_out;
  // These can differ from the defaults above: with "Cable Output" as default input and "USB Mic"
  // also listed, `default_input` is the former and `system_mic` the latter.
  std::tie(l.system_mic, l.system_phones) = default_device_names(host);
  auto fill = [](std::vector<DeviceEntry>& dst, const std::vector<Named>& list, bool has_def, const std::string& def) {
    for (const auto& n : list) {
      if (n.name.empty()) continue;
      // The default is recognised by name, so devices that share its name are all marked.
      dst.push_back({n.name, has_def && n.name == def, is_virtual_device(n.name)});
    }
  };
  fill(l.inputs, list_named(host, true), din != nullptr, d_in);
  fill(l.outputs, list_named(host, false), dout != nullptr, d_out);
  if (mic_loaded) l.inputs.insert(l.inputs.begin(), DeviceEntry{"Velmora Microphone", false, true});
  return l;
}

DeviceList build_device_list() { return build_device_list(*audio_host(), linux_audio::virtual_mic_loaded()); }

ojson list_devices() { return to_json(build_device_list()); }

int run_list_devices_cli() {
  // Comes before the listing, so that it is in force while the audio host is queried.
  linux_audio::silence_logging_for_cli();
  const std::string text = list_devices().dump(2);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Finding no devices is not a failure; the arrays are simply empty.
  return 0;
}

// Until a real default is seen again, picking skips both steps that use a remembered name.
void reset_last_real_defaults() {
  std::lock_guard lock(g_last_mu);
  g_last_in.clear();
  g_last_out.clear();
}

}  // namespace velmora::audio
