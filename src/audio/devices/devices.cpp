#include "audio/devices/devices.hpp"

#include "base/common/json.hpp"
#include "base/common/text.hpp"
#include "audio/sound_server/cli_log.hpp"
#include "audio/sound_server/sys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace velmora::audio {

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::mutex g_last_mu;
std::string g_last_in;
std::string g_last_out;

}  // namespace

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
  return lossy_utf8(raw);
}

namespace {

struct Named {
  DevicePtr dev;
  std::string name;
  bool own = false;  // the application's own device on the sound server
  bool hardware = false;
  bool placeholder = false;  // the server's stand-in while it has no output
};

std::vector<Named> list_named(AudioHost& host, bool is_input) {
  std::vector<Named> out;
  auto devs = is_input ? host.input_devices() : host.output_devices();
  if (!devs) return out;
  for (auto& d : *devs) out.push_back({d, device_name(*d), d->own(), d->hardware(), d->placeholder()});
  return out;
}

bool has_loopback_word(std::string_view name) {
  const std::string l = lower_unicode(name);
  for (const char* w : {"stereo mix", "mixagem est", "mezcla est", "what u hear", "wave out mix"})
    if (contains(l, w)) return true;
  return false;
}

}  // namespace

std::expected<DeviceChoice, std::string> pick_device(AudioHost& host, bool is_input) {
  DevicePtr def = is_input ? host.default_input_device() : host.default_output_device();
  const std::string d = def ? device_name(*def) : std::string();
  // The application's own devices count as virtual whatever the server calls
  // them: a default microphone that is our own would record our own voice.
  // The server's stand-in output is nobody's headphones: after a restart of
  // PipeWire the session manager makes it the default for a moment, and the
  // headphones opened there were reopened again and again as it came and went.
  if (def && !is_virtual_device(d) && !def->own() && !def->placeholder()) {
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
    std::lock_guard lock(g_last_mu);
    r = is_input ? g_last_in : g_last_out;
  }
  const bool r_usable = !is_blank(r) && !is_virtual_device(r);
  const std::string r_norm = r_usable ? normalize_device_name(r) : std::string();
  auto real = [](const Named& n) {
    return !is_blank(n.name) && !is_virtual_device(n.name) && !n.own && !n.placeholder;
  };

  const Named* chosen = nullptr;
  auto first = [&](auto pred) -> const Named* {
    for (const auto& n : list)
      if (pred(n)) return &n;
    return nullptr;
  };
  if (r_usable) chosen = first([&](const Named& n) { return n.name == r && !n.own && !n.placeholder; });
  if (!chosen && r_usable)
    chosen = first([&](const Named& n) { return real(n) && normalize_device_name(n.name) == r_norm; });
  // With nothing remembered, a sound card before the virtual devices of other programs.
  if (!chosen) chosen = first([&](const Named& n) { return real(n) && n.hardware && !has_loopback_word(n.name); });
  if (!chosen) chosen = first([&](const Named& n) { return real(n) && !has_loopback_word(n.name); });
  if (!chosen) chosen = first([&](const Named& n) { return real(n); });
  // The virtual default itself, as a last resort, unless it is one of ours:
  // our own virtual microphone would record our own voice.
  if (!chosen) chosen = first([&](const Named& n) { return n.name == d && !n.own && !n.placeholder; });
  if (!chosen) return std::unexpected(fmt::format("nenhum dispositivo de {} no sistema", direction_word(is_input)));
  DeviceChoice c{chosen->dev, std::nullopt};
  if (!d.empty() && d != chosen->name) c.replaced_default = d;
  return c;
}

std::expected<DeviceChoice, std::string> pick_device(bool is_input) { return pick_device(*audio_host(), is_input); }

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
  std::tie(l.system_mic, l.system_phones) = default_device_names(host);
  auto fill = [](std::vector<DeviceEntry>& dst, const std::vector<Named>& list, bool has_def, const std::string& def) {
    for (const auto& n : list) {
      if (n.name.empty()) continue;
      dst.push_back({n.name, has_def && n.name == def, is_virtual_device(n.name)});
    }
  };
  fill(l.inputs, list_named(host, true), din != nullptr, d_in);
  fill(l.outputs, list_named(host, false), dout != nullptr, d_out);
  if (mic_loaded) {
    // The sound server lists the virtual microphone itself; it is shown once, first.
    bool is_default = false;
    std::erase_if(l.inputs, [&](const DeviceEntry& e) {
      if (e.name != "Velmora Microphone") return false;
      is_default |= e.is_default;
      return true;
    });
    l.inputs.insert(l.inputs.begin(), DeviceEntry{"Velmora Microphone", is_default, true});
  }
  // The defaults agree with the lists: one the lists lack (the server went
  // away between two questions, a monitor made the default input) is none.
  auto listed = [](const std::vector<DeviceEntry>& list, std::string& name) {
    if (std::none_of(list.begin(), list.end(), [&](const DeviceEntry& e) { return e.name == name; })) name.clear();
  };
  listed(l.inputs, l.default_input);
  listed(l.inputs, l.system_mic);
  listed(l.outputs, l.default_output);
  listed(l.outputs, l.system_phones);
  return l;
}

DeviceList build_device_list() {
  auto host = audio_host();
  // What the views show includes a device plugged in (or a module loaded) a
  // moment ago.
  host->sync();
  // The sound server's own listing says whether the virtual microphone is
  // there; only a layer that does not list it needs the server's tool.
  bool mic_loaded = false;
  if (host->lists_server_devices()) {
    if (auto ins = host->input_devices())
      for (const auto& d : *ins) mic_loaded |= d->own() && d->id() == sound_server::kMicSource;
  } else {
    mic_loaded = sound_server::virtual_mic_loaded();
  }
  return build_device_list(*host, mic_loaded);
}

ojson list_devices() { return to_json(build_device_list()); }

int run_list_devices_cli() {
  sound_server::silence_logging_for_cli();
  const std::string text = list_devices().dump(2);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

void reset_last_real_defaults() {
  std::lock_guard lock(g_last_mu);
  g_last_in.clear();
  g_last_out.clear();
}

std::expected<DevicePtr, std::string> find_device(AudioHost& host, std::string_view name, bool is_input) {
  const std::string trimmed_name = trimmed(name);
  const char* dir = direction_word(is_input);
  if (trimmed_name.empty()) {
    DevicePtr d = is_input ? host.default_input_device() : host.default_output_device();
    if (!d) return std::unexpected(fmt::format("nenhum dispositivo de {} padrão no sistema", dir));
    return d;
  }
  auto devs = is_input ? host.input_devices() : host.output_devices();
  if (!devs) return std::unexpected(fmt::format("não foi possível listar dispositivos de {}: {}", dir, devs.error()));
  const std::string wanted = lower_unicode(repair_double_utf8(trimmed_name));
  if (!wanted.empty()) {
    std::vector<std::pair<std::string, std::string>> names;  // lower, normalized
    names.reserve(devs->size());
    for (auto& d : *devs) {
      const std::string n = device_name(*d);
      names.emplace_back(lower_unicode(n), normalize_device_name(n));
    }
    const std::string normal = normalize_device_name(wanted);
    auto scan = [&](auto pred) -> DevicePtr {
      for (size_t i = 0; i < names.size(); ++i)
        if (pred(names[i])) return (*devs)[i];
      return nullptr;
    };
    DevicePtr hit = scan([&](const auto& n) { return n.first == wanted; });
    if (!hit) hit = scan([&](const auto& n) { return n.second == normal; });
    if (!hit) hit = scan([&](const auto& n) { return n.first.find(wanted) != std::string::npos; });
    if (!hit) hit = scan([&](const auto& n) { return n.second.find(normal) != std::string::npos; });
    if (hit) return hit;
  }
  return std::unexpected(fmt::format("nenhum dispositivo de {} parecido com \"{}\"", dir, name));
}

std::expected<DevicePtr, std::string> find_device(std::string_view name, bool is_input) {
  return find_device(*audio_host(), name, is_input);
}

}  // namespace velmora::audio
