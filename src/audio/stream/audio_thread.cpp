#include "audio/stream/audio_thread.hpp"

#include "audio/devices/devices.hpp"
#include "audio/devices/probe.hpp"
#include "audio/devices/pulse_host.hpp"
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>

namespace velmora::audio {
namespace {

constexpr const char* kUS = "\x1f";
constexpr auto kPass = std::chrono::milliseconds(500);
constexpr float kSuggestLevel = 150.0f;
// A voice output lost sooner than this after it was opened did not stick.
constexpr auto kQuickLoss = std::chrono::seconds(3);
constexpr auto kFirstBackoff = std::chrono::milliseconds(1000);
constexpr auto kMaxBackoff = std::chrono::milliseconds(30000);
// A voice output that failed to open is tried again at most this far apart
// while the sound server answers: its devices come back within seconds.
constexpr auto kMaxRetryPause = std::chrono::milliseconds(8000);

std::string phones_failed_warning(const std::string& e) {
  return fmt::format("os fones não abriram ({}); a voz da reunião não toca até eles voltarem", e);
}

}  // namespace

std::pair<std::string, std::string> system_default_names(AudioHost& host) {
  std::string in, out;
  if (auto d = host.default_input_device()) in = device_name(*d);
  if (auto d = host.default_output_device()) out = device_name(*d);
  return {in, out};
}

std::vector<std::pair<std::string, DevicePtr>> list_input_devices(AudioHost& host) {
  std::vector<std::pair<std::string, DevicePtr>> out;
  auto list = host.input_devices();
  if (!list) return out;
  for (const auto& d : *list) out.emplace_back(device_name(*d), d);
  return out;
}

std::optional<MicCandidate> best_candidate(const std::vector<MicCandidate>& candidates) {
  std::optional<MicCandidate> best;
  for (const auto& c : candidates) {
    if (!std::isfinite(c.level) || c.level < kSuggestLevel) continue;
    if (!best || c.level >= best->level) best = c;
  }
  return best;
}

bool phones_needed(const AudioThreadState& st) {
  const auto& c = st.config;
  return c.call_lane.has_value() || c.options.monitor_enabled || c.options.translate_out || c.room != nullptr;
}

void describe_wiring(AudioThreadState& st) {
  std::vector<std::string> warnings, wiring;
  if (st.mic) {
    if (is_virtual_device(st.mic_name))
      warnings.push_back(fmt::format(
          "o microfone do Windows é um cabo virtual ({}) e não há outro; escolha seu microfone real no som do Windows",
          st.mic_name));
    wiring.push_back(fmt::format("wire.mic{}{} ({}){}wire.followsDefault", kUS, st.mic_name,
                                 handle_details(handle_info(*st.mic)), kUS));
  }
  if (st.voice) {
    if (!is_virtual_device(st.voice_name))
      warnings.push_back(
          fmt::format("a saída da voz traduzida não parece um cabo virtual ({}); modo demo?", st.voice_name));
    wiring.push_back(fmt::format("wire.cable{}{} ({})", kUS, st.voice_name, handle_details(handle_info(*st.voice))));
  }
  if (st.call) {
    std::string line = fmt::format("wire.call{}{}", kUS, st.call_source);
    if (std::holds_alternative<std::unique_ptr<PipeCapture>>(*st.call) &&
        trimmed(st.config.options.call_capture).empty())
      line += fmt::format("{}wire.followsPhones", kUS);
    wiring.push_back(std::move(line));
  }
  if (st.phones) {
    if (is_virtual_device(st.phones_name))
      warnings.push_back(
          fmt::format("a saída do Windows é um cabo virtual ({}) e não há outra; escolha seus fones no som do Windows",
                      st.phones_name));
    wiring.push_back(fmt::format("wire.phones{}{} ({}){}wire.followsDefault", kUS, st.phones_name,
                                 handle_details(handle_info(*st.phones)), kUS));
  }
  if (st.phones_warning) warnings.push_back(*st.phones_warning);
  if (st.speaker_missing)
    warnings.push_back(
        "o Velmora Speaker ou o retorno dele para a sua saída sumiu do servidor de som; o que a chamada toca nele "
        "não é ouvido até ele voltar");
  if (st.config.mic_lane && !st.voice && !st.voice_error.empty())
    warnings.push_back(fmt::format(
        "a saída da voz traduzida não abriu ({}); a chamada não ouve a tradução até ela voltar", st.voice_error));
  auto& status = *st.config.status;
  if (auto a = status.alert.get()) warnings.push_back(a->message);

  std::optional<MicIssue> issue;
  if (st.config.mic_lane) {
    if (!st.mic) issue = MicIssue{"unavailable", "", ""};
    else if (st.mic_silent) issue = MicIssue{"silent", st.mic_name, ""};
  }
  status.warnings.set(std::move(warnings));
  status.wiring.set(std::move(wiring));
  status.default_input.set(st.default_input);
  status.default_output.set(st.default_output);
  status.mic_in_use.set(st.mic ? st.mic_name : std::string());
  status.mic_issue.set(issue);
  status.phones_in_use.set(st.phones ? st.phones_name : std::string());
  status.cable_in_use.set(st.voice ? st.voice_name : std::string());
  send_engine_event(st.config.events, ev::StatusChanged{});
}

std::expected<void, std::string> open_mic_capture(AudioThreadState& st) {
  if (!st.config.mic_lane) return std::unexpected("sem microfone");
  LaneCapture lane = *st.config.mic_lane;
  if (st.mic) st.mic.reset();
  st.stall_checks = 0;
  auto choice = pick_device(*st.host, true);
  if (!choice) return std::unexpected(fmt::format("microfone: {}", choice.error()));
  std::string name = device_name(*choice->device);
  if (choice->replaced_default)
    send_audio_log(
        st, fmt::format("o microfone padrão do Windows é um cabo virtual (\"{}\"); usando o microfone real \"{}\"",
                        *choice->replaced_default, name));
  if (name != st.silence_mic_name) {
    st.silence_mic_name = name;
    st.silence_reopen_done = false;
  }
  st.silent_checks = 0;
  st.signal_seen = false;
  st.mic_direct = lane.flags && lane.flags->raw.load();
  CaptureSink sink = make_capture_sink(lane);
  if (st.config.call_lane) sink.carry = st.call_hold;
  auto p = open_capture_pipeline(*st.host, choice->device, "mic", std::move(sink), lane.flags, st.config.echo);
  if (!p) return std::unexpected(fmt::format("microfone \"{}\": {}", name, p.error()));
  st.mic_name = name;
  st.mic.emplace(std::move(*p));
  return {};
}

void close_audio_devices(AudioThreadState& st) {
  st.mic.reset();
  st.voice.reset();
  st.phones.reset();
  st.call.reset();
}

namespace {

AudioStartReport open_for_start(AudioThreadState& st) {
  using Kind = AudioStartError::Kind;
  std::tie(st.default_input, st.default_output) = default_device_names(*st.host);
  std::tie(st.raw_default_input, st.raw_default_output) = system_default_names(*st.host);
  if (st.config.mic_lane) {
    start_step(st, "abrindo o microfone");
    if (auto r = open_mic_capture(st); !r) return std::unexpected(AudioStartError{Kind::Microphone, r.error()});
    if (auto r = open_voice_output(st); !r) return std::unexpected(AudioStartError{Kind::Other, r.error()});
    st.voice_opened_at = st.clock();
  }
  if (phones_needed(st)) {
    start_step(st, "abrindo os fones");
    if (auto r = open_phones_output(st); !r) {
      send_audio_log(st, fmt::format("fones indisponíveis, tentando de novo: {}", r.error()));
      st.last_phones_error = r.error();
      st.phones_warning = phones_failed_warning(r.error());
    }
  }
  if (st.config.call_lane) {
    start_step(st, "abrindo a captura da chamada");
    if (auto r = open_call_capture(st); !r) {
      if (!st.config.call_capture_optional) return std::unexpected(AudioStartError{Kind::Other, r.error()});
      send_audio_log(st, fmt::format("detector de fala da videochamada desligado: {}", r.error()));
    }
  }
  return {};
}

}  // namespace

AudioStartReport audio_thread_start(AudioThreadState& st) {
  st.starting = true;
  auto r = open_for_start(st);
  st.starting = false;
  if (r) describe_wiring(st);
  return r;
}

namespace {

bool voice_lost(const AudioThreadState& st) {
  if (!st.voice) return false;
  if (auto* p = std::get_if<std::unique_ptr<PipeOutput>>(&*st.voice)) return (*p)->lost->load();
  const auto& o = *std::get<std::unique_ptr<OutputStream>>(*st.voice);
  return o.lost && o.lost->load();
}

bool call_lost(const AudioThreadState& st) {
  if (!st.call) return false;
  if (auto* p = std::get_if<std::unique_ptr<PipeCapture>>(&*st.call)) return (*p)->lost->load();
  return false;
}

// Whether a lost voice output is to be reopened now. One that lived a while is
// reopened at once; one lost right after its open (a pacat that dies at once,
// again and again) waits 1 s, then twice as long each time, up to 30 s, so
// that device creation does not rerun at every pass. Said once in the log.
bool voice_reopen_due(AudioThreadState& st) {
  const auto now = st.clock();
  if (st.voice_retry_at) {
    if (now < *st.voice_retry_at) return false;
    st.voice_retry_at.reset();
    return true;
  }
  if (now - st.voice_opened_at >= kQuickLoss) {
    st.voice_backoff = std::chrono::milliseconds(0);
    return true;
  }
  st.voice_backoff = st.voice_backoff.count() == 0 ? kFirstBackoff : std::min(st.voice_backoff * 2, kMaxBackoff);
  st.voice_retry_at = now + st.voice_backoff;
  if (!st.voice_backoff_logged) {
    st.voice_backoff_logged = true;
    send_audio_log(st, fmt::format("a saída da voz traduzida fecha logo depois de aberta; novas tentativas com pausas "
                                   "crescentes (até {} s)",
                                   std::chrono::duration_cast<std::chrono::seconds>(kMaxBackoff).count()));
  }
  return false;
}

void check_no_signal(AudioThreadState& st) {
  auto& lane = *st.config.mic_lane;
  const bool no_signal = lane.stats->silent.load();
  const auto now = std::chrono::steady_clock::now();
  auto& status = *st.config.status;
  if (no_signal && !st.no_signal_episode && (!st.quiet_until || now >= *st.quiet_until)) {
    st.no_signal_episode = true;
    send_audio_log(st, fmt::format("microfone \"{}\" sem sinal; medindo as outras entradas...", st.mic_name));
    std::vector<MicCandidate> candidates;
    for (const auto& [name, dev] : list_input_devices(*st.host)) {
      if (name == st.mic_name || is_virtual_device(name)) continue;
      auto level = probe_input_device(*st.host, dev, st.probe_duration);
      if (!level) {
        // The audio thread belongs to the engine: its own records carry the engine's target.
        module_logger("engine")->warn("probe {}: {}", name, level.error());
        continue;
      }
      candidates.push_back({name, *level});
    }
    auto best = best_candidate(candidates);
    if (!best) {
      send_audio_log(
          st, fmt::format("microfone \"{}\" sem sinal e nenhuma outra entrada com voz; nada a sugerir", st.mic_name));
      return;
    }
    std::string msg =
        fmt::format("microfone \"{}\" sem sinal; \"{}\" está com voz \u2014 escolha-o como microfone no som do Windows",
                    st.mic_name, best->name);
    send_audio_log(st, msg);
    status.alert.set(MicAlert{st.mic_name, candidates, msg, best->name});
    send_engine_event(st.config.events, ev::Alert{msg});
    describe_wiring(st);
  } else if (!no_signal && st.no_signal_episode) {
    st.no_signal_episode = false;
    st.quiet_until = now + std::chrono::seconds(300);
    auto had = status.alert.with([](std::optional<MicAlert>& a) {
      bool h = a.has_value();
      a.reset();
      return h;
    });
    if (had) {
      send_engine_event(st.config.events, ev::Alert{std::nullopt});
      describe_wiring(st);
    }
    send_audio_log(st, fmt::format("microfone \"{}\" voltou a ter sinal", st.mic_name));
  }
}

}  // namespace

// The device threads only count their underruns and overruns (pacat reports
// its own on its standard error); the watch loop puts them in the log and into
// the statistics the status reports.
void report_stream_xruns(AudioThreadState& st) {
  auto& cfg = st.config;
  const auto now = st.clock();
  auto counter = [](const QueuePtr& q) { return q ? &q->underruns : nullptr; };
  auto dropped = [](const std::optional<LaneCapture>& lane) {
    return lane && lane->stats ? &lane->stats->chunks_dropped : nullptr;
  };
  if (st.mic)
    report_xrun_burst(st.mic->xruns->load(), st.mic->xrun_log, dropped(cfg.mic_lane), "mic", "buffer overrun", now);
  if (st.voice) {
    if (auto* o = std::get_if<std::unique_ptr<OutputStream>>(&*st.voice)) {
      report_xrun_burst((*o)->xruns->load(), (*o)->xrun_log, counter(cfg.voice_queue), "cable", "buffer underrun", now);
    } else {
      auto& p = *std::get<std::unique_ptr<PipeOutput>>(*st.voice);
      p.underruns += p.underrun_lines.drain(p.messages);
      report_xrun_burst(p.underruns, p.xrun_log, counter(cfg.voice_queue), "cable", "buffer underrun", now);
    }
  }
  if (st.phones)
    report_xrun_burst(st.phones->xruns->load(), st.phones->xrun_log, counter(cfg.call_voice_queue), "phones",
                      "buffer underrun", now);
  if (st.call)
    if (auto* c = std::get_if<std::unique_ptr<CapturePipeline>>(&*st.call))
      report_xrun_burst((*c)->xruns->load(), (*c)->xrun_log, dropped(cfg.call_lane), "call", "buffer overrun", now);
}

namespace {

// The default input: followed when it changes, and a missing microphone
// reopened. True when the wiring changed.
bool follow_default_input(AudioThreadState& st, const std::string& new_in) {
  auto& cfg = st.config;
  bool changed = false;
  bool reopen_mic = false;
  if (new_in != st.default_input) {
    send_audio_log(st, fmt::format("microfone do Windows: \"{}\" -> \"{}\"", st.default_input, new_in));
    st.default_input = new_in;
    changed = true;
    reopen_mic = cfg.mic_lane.has_value();
  } else {
    reopen_mic = cfg.mic_lane.has_value() && !st.mic;
  }
  if (reopen_mic && !new_in.empty()) {
    if (auto r = open_mic_capture(st)) {
      send_audio_log(st, fmt::format("microfone trocado para \"{}\"", st.mic_name));
      st.no_signal_episode = false;
      cfg.status->alert.set(std::nullopt);
      send_engine_event(cfg.events, ev::Alert{std::nullopt});
    } else {
      send_audio_log(st, fmt::format("não foi possível seguir o microfone padrão: {}", r.error()));
    }
    changed = true;
  }
  return changed;
}

// The system's default input made one of our own devices (the virtual
// microphone, as users do for their call programs): the capture stays on the
// real microphone, and the log says so once per change. While the microphone
// is not open (its reopen failed or timed out) there is no capture to speak
// of: the change is left unseen and said on the first pass that finds the
// microphone open again.
void note_own_default_input(AudioThreadState& st) {
  DevicePtr def = st.host->default_input_device();
  const std::string raw = def ? device_name(*def) : std::string();
  if (raw == st.raw_default_input) return;
  const bool ours = def && (def->own() || is_virtual_device(raw)) && st.config.mic_lane;
  if (ours && !st.mic) return;
  st.raw_default_input = raw;
  if (ours && st.mic_name != raw)
    send_audio_log(st, fmt::format("o microfone padrão do sistema agora é \"{}\", um dispositivo virtual; a captura "
                                   "continua no microfone real \"{}\"",
                                   raw, st.mic_name));
}

// A reopen that fails leaves the call capture closed: it stays due, and the
// next passes try again (the same failure is logged once). False when it
// failed just as the last try did: nothing to show anew.
bool reopen_call_capture(AudioThreadState& st) {
  if (auto c = open_call_capture(st); !c) {
    const bool news = c.error() != st.last_call_error;
    if (news) send_audio_log(st, fmt::format("não foi possível reabrir a captura da chamada: {}", c.error()));
    st.last_call_error = c.error();
    st.call_reopen_due = true;
    return news;
  } else {
    send_audio_log(st, fmt::format("captura da chamada agora: {}", st.call_source));
    st.last_call_error.clear();
    st.call_reopen_due = false;
    return true;
  }
}

// The default output: the headphones follow it (or come back when they went
// away), and so does a call capture that follows them (made due here, reopened
// by the pass). True when the wiring changed.
bool follow_default_output(AudioThreadState& st, const std::string& new_out) {
  auto& cfg = st.config;
  bool changed = false;
  const bool output_same = new_out == st.default_output;
  if (!output_same) {
    send_audio_log(st, fmt::format("saída do Windows (fones): \"{}\" -> \"{}\"", st.default_output, new_out));
    st.default_output = new_out;
    changed = true;
  }
  const bool lost = st.phones && st.phones->lost && st.phones->lost->load();
  if (lost) send_audio_log(st, fmt::format("os fones \"{}\" sumiram; abrindo de novo", st.phones_name));
  if (!phones_needed(st) || (output_same && st.phones && !lost) || new_out.empty()) return changed;
  auto r = open_phones_output(st);
  if (!r) {
    if (r.error() != st.last_phones_error)
      send_audio_log(st, fmt::format("não foi possível seguir a saída padrão (fones): {}", r.error()));
    st.phones_warning = phones_failed_warning(r.error());
    st.last_phones_error = r.error();
  } else {
    send_audio_log(st, fmt::format("fones trocados para \"{}\"", st.phones_name));
    st.last_phones_error.clear();
  }
  if (cfg.call_lane && !(output_same && !r) && trimmed(cfg.options.call_capture).empty()) st.call_reopen_due = true;
  return true;
}

// The voice plays into our sink through pacat, and the sound server no longer
// lists that sink or the virtual microphone over it (the server started anew,
// or someone unloaded them): pacat's stream went elsewhere or nowhere, and the
// call hears nothing. Asked of the layer's picture first, then, only when that
// says so, of the server itself (a picture a moment old may not hold devices
// just made).
bool virtual_devices_gone(AudioThreadState& st) {
  if (!st.voice || !std::holds_alternative<std::unique_ptr<PipeOutput>>(*st.voice)) return false;
  auto gone = [&] {
    for (const char* name : {sound_server::kVoiceSink, sound_server::kMicSource})
      if (st.host->server_lists(name) == false) return true;
    return false;
  };
  if (!gone()) return false;
  st.host->sync();
  return gone();
}

// The virtual speaker and its loopback to the user's output, while the voice
// plays into our devices: a call application playing into "Velmora Speaker"
// is heard only through them. The keeper makes them again; until then the
// status says they are missing. True when that changed.
bool follow_speaker(AudioThreadState& st) {
  bool missing = false;
  if (st.voice && std::holds_alternative<std::unique_ptr<PipeOutput>>(*st.voice))
    missing = st.host->server_lists(sound_server::kSpeakerSink) == false ||
              st.host->server_runs_module("module-loopback", "source",
                                          std::string(sound_server::kSpeakerSink) + ".monitor") == false;
  if (missing == st.speaker_missing) return false;
  st.speaker_missing = missing;
  send_audio_log(st, missing ? "o Velmora Speaker sumiu do servidor de som" : "o Velmora Speaker voltou");
  return true;
}

// A voice output that did not open again is tried while the sound server
// answers (it is back), at once and then after a growing pause while the open
// keeps failing.
bool voice_retry_due(AudioThreadState& st) {
  if (st.voice || st.voice_error.empty()) return false;
  if (st.voice_retry_at && st.clock() < *st.voice_retry_at) return false;
  return st.host->input_devices().has_value();
}

// The translated voice's output: follows the default output when the user
// chose none, is reopened after pacat went away or our devices left the sound
// server, and is tried again while it is missing. True when it was opened.
bool follow_voice_output(AudioThreadState& st, const std::string& raw_out) {
  auto& cfg = st.config;
  const bool raw_changed = raw_out != st.raw_default_output;
  st.raw_default_output = raw_out;
  if (!cfg.mic_lane) return false;
  const bool follow = trimmed(cfg.options.cable_device).empty() && (raw_changed || !st.voice) && !raw_out.empty();
  const bool gone = virtual_devices_gone(st);
  if (gone) {
    send_audio_log(st, "o microfone virtual sumiu do servidor de som; criando de novo");
    st.voice.reset();
  }
  if (!follow && !gone && !voice_retry_due(st) && !(voice_lost(st) && voice_reopen_due(st))) return false;
  if (auto r = open_voice_output(st); !r) {
    if (r.error() != st.voice_error)
      send_audio_log(st, fmt::format("não foi possível seguir a saída padrão (cabo): {}", r.error()));
    st.voice_error = r.error();
    st.voice_backoff = st.voice_backoff.count() == 0 ? kFirstBackoff : std::min(st.voice_backoff * 2, kMaxRetryPause);
    st.voice_retry_at = st.clock() + st.voice_backoff;
  } else {
    send_audio_log(st, fmt::format("saída da voz traduzida trocada para \"{}\"", st.voice_name));
    st.voice_error.clear();
    st.voice_retry_at.reset();
  }
  st.voice_opened_at = st.clock();
  return true;
}

// Stall: no new sample for three passes reopens the microphone.
void watch_mic_stall(AudioThreadState& st, const LaneCapture& lane) {
  uint64_t n = lane.stats->samples_in.load();
  if (n != st.last_sample_count) {
    st.last_sample_count = n;
    st.stall_checks = 0;
    return;
  }
  if (++st.stall_checks < 3) return;
  st.stall_checks = 0;
  send_audio_log(st, fmt::format("o microfone \"{}\" parou de mandar áudio; abrindo de novo", st.mic_name));
  st.mic.reset();
  if (auto r = open_mic_capture(st); !r)
    send_audio_log(st, fmt::format("microfone indisponível ({}); tentando de novo quando ele voltar", r.error()));
  else send_audio_log(st, fmt::format("microfone reaberto: \"{}\"", st.mic_name));
  describe_wiring(st);
}

// Direct mode switched: the microphone is reopened in the new mode.
void follow_direct_mode(AudioThreadState& st, const LaneCapture& lane) {
  if (!lane.flags || lane.flags->raw.load() == st.mic_direct) return;
  st.mic.reset();
  if (auto r = open_mic_capture(st))
    send_audio_log(st, fmt::format("microfone \"{}\" reaberto: {}", st.mic_name, handle_details(handle_info(*st.mic))));
  else send_audio_log(st, fmt::format("microfone indisponível ao trocar o modo direto: {}", r.error()));
  describe_wiring(st);
}

// Digital silence (samples arrive, none of them with signal): reopened once.
void watch_digital_silence(AudioThreadState& st, const LaneCapture& lane) {
  auto& cfg = st.config;
  uint64_t n = lane.stats->samples_in.load();
  uint64_t s = lane.stats->samples_signal.load();
  uint64_t prev_n = st.seen_samples, prev_s = st.seen_signal_samples;
  st.seen_samples = n;
  st.seen_signal_samples = s;
  if (s != prev_s) {
    st.silent_checks = 0;
    st.signal_seen = true;
    if (st.mic_silent) {
      st.mic_silent = false;
      describe_wiring(st);
    }
    return;
  }
  if (n == prev_n) return;
  st.silent_checks += 1;
  if (st.silent_checks < (st.signal_seen ? 40u : 4u) || st.silence_reopen_done) return;
  st.silence_reopen_done = true;
  st.silent_checks = 0;
  std::string name = st.mic_name;
  send_audio_log(st, fmt::format("o microfone \"{}\" só manda silêncio digital; abrindo de novo", name));
  st.mic.reset();
  st.mic_silent = true;
  if (auto r = open_mic_capture(st); !r) send_audio_log(st, fmt::format("microfone indisponível ({})", r.error()));
  else send_audio_log(st, fmt::format("microfone reaberto: \"{}\"", st.mic_name));
  send_engine_event(cfg.events, ev::MicReopened{st.mic_name.empty() ? name : st.mic_name});
  describe_wiring(st);
}

}  // namespace

// The virtual microphone as the server keeps it: on PipeWire 0.3.65 under
// load it now and then stops giving any audio to any recorder while the
// server still lists it, its links active and the voice sink's monitor
// playing (docs/architecture.md); a call program then hears silence until
// the server restarts. While the voice plays into our sink, every little
// while the thread records the voice sink's monitor and the microphone side
// by side: a microphone that gives not one sample while the monitor gives
// two seconds, in two checks in a row, is made again.
struct AudioThreadState::MicCheck {
  std::unique_ptr<AudioStream> monitor, mic;
  std::shared_ptr<std::atomic<uint64_t>> monitor_samples = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> mic_samples = std::make_shared<std::atomic<uint64_t>>(0);
  std::chrono::steady_clock::time_point began;
};

namespace {

constexpr auto kMicCheckEvery = std::chrono::seconds(10);
constexpr uint64_t kMicCheckMonitorSamples = 2 * kCaptureRate;  // two seconds of the monitor
constexpr auto kMicCheckLimit = std::chrono::seconds(8);
constexpr uint32_t kMicCheckFailures = 2;

std::unique_ptr<AudioStream> counting_stream(AudioHost& host, const pulse::Device& d,
                                             std::shared_ptr<std::atomic<uint64_t>> count) {
  auto dev = pulse_device(d, true);
  StreamConfig cfg{1, kCaptureRate, SampleFormat::I16, "check"};
  auto s = host.build_input_stream(
      dev, cfg,
      [count](InputBuffer b) {
        count->fetch_add(std::visit([](auto span) { return static_cast<uint64_t>(span.size()); }, b),
                         std::memory_order_relaxed);
      },
      [](const StreamError&) {});
  if (!s || !(*s)->play()) return nullptr;
  return std::move(*s);
}

// Starts a check, or ends the one under way once it can tell; answers whether
// it found the microphone silent.
std::optional<bool> mic_check_pass(AudioThreadState& st) {
  if (!st.mic_check) {
    auto server = pulse::client()->cached_state();
    if (!server) return std::nullopt;
    const pulse::Device* mon = server->source(std::string(sound_server::kVoiceSink) + ".monitor");
    const pulse::Device* mic = server->source(sound_server::kMicSource);
    if (!mon || !mic) return std::nullopt;
    auto c = std::make_shared<AudioThreadState::MicCheck>();
    c->monitor = counting_stream(*st.host, *mon, c->monitor_samples);
    c->mic = counting_stream(*st.host, *mic, c->mic_samples);
    if (!c->monitor || !c->mic) return std::nullopt;
    c->began = st.clock();
    st.mic_check = std::move(c);
    return std::nullopt;
  }
  auto& c = *st.mic_check;
  const bool heard = c.monitor_samples->load() >= kMicCheckMonitorSamples;
  if (!heard && st.clock() - c.began < kMicCheckLimit) return std::nullopt;
  const bool silent = heard && c.mic_samples->load() == 0;
  st.mic_check.reset();
  if (!heard) return std::nullopt;
  return silent;
}

void check_virtual_mic(AudioThreadState& st) {
  const bool playing = st.voice && std::holds_alternative<std::unique_ptr<PipeOutput>>(*st.voice);
  if (!playing || !st.host->lists_server_devices()) {
    st.mic_check.reset();
    st.mic_check_failures = 0;
    return;
  }
  if (!st.mic_check && st.clock() < st.next_mic_check) return;
  const auto silent = mic_check_pass(st);
  if (st.mic_check) return;
  st.next_mic_check = st.clock() + kMicCheckEvery;
  if (!silent) return;
  if (!*silent) {
    st.mic_check_failures = 0;
    return;
  }
  if (++st.mic_check_failures < kMicCheckFailures) return;
  st.mic_check_failures = 0;
  send_audio_log(st, "o Velmora Microphone parou de dar áudio enquanto a voz traduzida toca; refazendo o dispositivo");
  if (auto r = sound_server::remake_virtual_mic(); !r)
    send_audio_log(st, fmt::format("o Velmora Microphone não foi refeito: {}", r.error()));
  else send_audio_log(st, "Velmora Microphone refeito");
}

}  // namespace

void audio_thread_pass(AudioThreadState& st) {
  auto& cfg = st.config;
  report_stream_xruns(st);
  st.call_hold->pass();
  auto [new_in, new_out] = default_device_names(*st.host);
  const std::string raw_out = system_default_names(*st.host).second;
  bool changed = follow_default_input(st, new_in);
  note_own_default_input(st);
  changed |= follow_default_output(st, new_out);
  changed |= follow_voice_output(st, raw_out);
  changed |= follow_speaker(st);
  // A call capture that follows the new headphones, whose parec ended, or
  // whose last reopen failed is reopened rather than left silent.
  if (cfg.call_lane && (st.call_reopen_due || call_lost(st))) changed |= reopen_call_capture(st);
  // Show the new wiring.
  if (changed) describe_wiring(st);
  check_virtual_mic(st);

  if (!cfg.mic_lane) return;
  const auto& lane = *cfg.mic_lane;
  if (st.mic) watch_mic_stall(st, lane);
  if (st.mic) follow_direct_mode(st, lane);
  if (st.mic) watch_digital_silence(st, lane);
  // No signal: measure the other inputs and suggest one with voice.
  check_no_signal(st);
}

void run_audio_thread(AudioThreadConfig config, StopReceiver stop, StartReportSender report,
                      std::shared_ptr<AudioHost> host) {
  auto st = std::make_unique<AudioThreadState>();
  st->config = std::move(config);
  st->host = host ? std::move(host) : audio_host();
  if (!st->config.status) st->config.status = std::make_shared<AudioStatus>();
  auto started = audio_thread_start(*st);
  report.send(started);
  if (started) {
    for (;;) {
      auto deadline = std::chrono::steady_clock::now() + kPass;
      if (stop.recv_until(deadline) || stop.status() == runtime::RecvStatus::Closed) break;
      audio_thread_pass(*st);
    }
  }
  // Teardown: the configuration's shared parts first, then the devices in order.
  st->mic_check.reset();
  auto mic = std::move(st->mic);
  auto voice = std::move(st->voice);
  auto phones = std::move(st->phones);
  auto call = std::move(st->call);
  st->config = AudioThreadConfig{};
  mic.reset();
  voice.reset();
  phones.reset();
  call.reset();
  st.reset();
}

void AudioThreadHandle::shutdown() {
  stop.reset();
  if (thread.joinable()) thread.join();
}

std::expected<AudioThreadHandle, std::string> start_audio_thread(AudioThreadConfig config,
                                                                 std::shared_ptr<AudioHost> host) {
  auto [stop_tx, stop_rx] = runtime::unbounded_channel<bool>();
  auto [report_tx, report_rx] = runtime::oneshot<AudioStartReport>();
  AudioThreadHandle h;
  auto t = runtime::spawn_thread("vt-audio", [config = std::move(config), rx = std::move(stop_rx),
                                              report = std::move(report_tx), host = std::move(host)]() mutable {
    run_audio_thread(std::move(config), std::move(rx), std::move(report), std::move(host));
  });
  if (!t) return std::unexpected(fmt::format("thread de áudio: {}", t.error()));
  h.thread = std::move(*t);
  auto r = report_rx.recv_blocking();
  if (!r || !*r) {
    if (h.thread.joinable()) h.thread.join();
    return std::unexpected(r ? r->error().text : std::string("a thread de áudio terminou sem responder"));
  }
  h.stop = std::move(stop_tx);
  return h;
}

}  // namespace velmora::audio
