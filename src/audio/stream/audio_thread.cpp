#include "audio/stream/audio_thread.hpp"

#include "audio/devices/devices.hpp"
#include "audio/devices/probe.hpp"
#include "audio/devices/routing.hpp"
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
  return c.callLane.has_value() || c.options.monitorEnabled || c.options.translateOut || c.room != nullptr;
}

void describe_wiring(AudioThreadState& st) {
  std::vector<std::string> warnings, wiring;
  if (st.mic) {
    if (is_virtual_device(st.micName))
      warnings.push_back(fmt::format(
          "o microfone do Windows é um cabo virtual ({}) e não há outro; escolha seu microfone real no som do Windows",
          st.micName));
    wiring.push_back(fmt::format("wire.mic{}{} ({}){}wire.followsDefault", kUS, st.micName,
                                 handle_details(handle_info(*st.mic)), kUS));
  }
  if (st.voice) {
    if (!is_virtual_device(st.voiceName))
      warnings.push_back(
          fmt::format("a saída da voz traduzida não parece um cabo virtual ({}); modo demo?", st.voiceName));
    wiring.push_back(fmt::format("wire.cable{}{} ({})", kUS, st.voiceName, handle_details(handle_info(*st.voice))));
  }
  if (st.call) {
    std::string line = fmt::format("wire.call{}{}", kUS, st.callSource);
    if (std::holds_alternative<std::unique_ptr<PipeCapture>>(*st.call) &&
        trimmed(st.config.options.callCapture).empty())
      line += fmt::format("{}wire.followsPhones", kUS);
    wiring.push_back(std::move(line));
  }
  if (st.phones) {
    if (is_virtual_device(st.phonesName))
      warnings.push_back(
          fmt::format("a saída do Windows é um cabo virtual ({}) e não há outra; escolha seus fones no som do Windows",
                      st.phonesName));
    wiring.push_back(fmt::format("wire.phones{}{} ({}){}wire.followsDefault", kUS, st.phonesName,
                                 handle_details(handle_info(*st.phones)), kUS));
  }
  if (st.phonesWarning) warnings.push_back(*st.phonesWarning);
  if (st.config.micLane && !st.voice && !st.voiceError.empty())
    warnings.push_back(fmt::format(
        "a saída da voz traduzida não abriu ({}); a chamada não ouve a tradução até ela voltar", st.voiceError));
  auto& status = *st.config.status;
  if (auto a = status.alert.get()) warnings.push_back(a->message);

  std::optional<MicIssue> issue;
  if (st.config.micLane) {
    if (!st.mic) issue = MicIssue{"unavailable", "", ""};
    else if (st.micSilent) issue = MicIssue{"silent", st.micName, ""};
  }
  status.warnings.set(std::move(warnings));
  status.wiring.set(std::move(wiring));
  status.defaultInput.set(st.defaultInput);
  status.defaultOutput.set(st.defaultOutput);
  status.micInUse.set(st.mic ? st.micName : std::string());
  status.micIssue.set(issue);
  status.phonesInUse.set(st.phones ? st.phonesName : std::string());
  status.cableInUse.set(st.voice ? st.voiceName : std::string());
  send_engine_event(st.config.events, ev::StatusChanged{});
}

std::expected<void, std::string> open_mic_capture(AudioThreadState& st) {
  if (!st.config.micLane) return std::unexpected("sem microfone");
  LaneCapture lane = *st.config.micLane;
  if (st.mic) st.mic.reset();
  st.stallChecks = 0;
  auto choice = pick_device(*st.host, true);
  if (!choice) return std::unexpected(fmt::format("microfone: {}", choice.error()));
  std::string name = device_name(*choice->device);
  if (choice->replaced_default)
    send_audio_log(
        st, fmt::format("o microfone padrão do Windows é um cabo virtual (\"{}\"); usando o microfone real \"{}\"",
                        *choice->replaced_default, name));
  if (name != st.silenceMicName) {
    st.silenceMicName = name;
    st.silenceReopenDone = false;
  }
  st.silentChecks = 0;
  st.signalSeen = false;
  st.micDirect = lane.flags && lane.flags->raw.load();
  CaptureSink sink = make_capture_sink(lane);
  if (st.config.callLane) sink.carry = st.callHold;
  auto p = open_capture_pipeline(*st.host, choice->device, "mic", std::move(sink), lane.flags, st.config.echo);
  if (!p) return std::unexpected(fmt::format("microfone \"{}\": {}", name, p.error()));
  st.micName = name;
  st.mic.emplace(std::move(*p));
  return {};
}

void close_audio_devices(AudioThreadState& st) {
  st.mic.reset();
  st.voice.reset();
  st.phones.reset();
  st.call.reset();
}

AudioStartReport audio_thread_start(AudioThreadState& st) {
  using Kind = AudioStartError::Kind;
  std::tie(st.defaultInput, st.defaultOutput) = default_device_names(*st.host);
  std::tie(st.rawDefaultInput, st.rawDefaultOutput) = system_default_names(*st.host);
  if (st.config.micLane) {
    if (auto r = open_mic_capture(st); !r) return std::unexpected(AudioStartError{Kind::Microphone, r.error()});
    if (auto r = open_voice_output(st); !r) return std::unexpected(AudioStartError{Kind::Other, r.error()});
    st.voiceOpenedAt = st.clock();
  }
  if (phones_needed(st)) {
    if (auto r = open_phones_output(st); !r) {
      send_audio_log(st, fmt::format("fones indisponíveis, tentando de novo: {}", r.error()));
      st.lastPhonesError = r.error();
      st.phonesWarning = phones_failed_warning(r.error());
    }
  }
  if (st.config.callLane) {
    if (auto r = open_call_capture(st); !r) {
      if (!st.config.callCaptureOptional) return std::unexpected(AudioStartError{Kind::Other, r.error()});
      send_audio_log(st, fmt::format("detector de fala da videochamada desligado: {}", r.error()));
    }
  }
  describe_wiring(st);
  return {};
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
  if (st.voiceRetryAt) {
    if (now < *st.voiceRetryAt) return false;
    st.voiceRetryAt.reset();
    return true;
  }
  if (now - st.voiceOpenedAt >= kQuickLoss) {
    st.voiceBackoff = std::chrono::milliseconds(0);
    return true;
  }
  st.voiceBackoff = st.voiceBackoff.count() == 0 ? kFirstBackoff : std::min(st.voiceBackoff * 2, kMaxBackoff);
  st.voiceRetryAt = now + st.voiceBackoff;
  if (!st.voiceBackoffLogged) {
    st.voiceBackoffLogged = true;
    send_audio_log(st, fmt::format("a saída da voz traduzida fecha logo depois de aberta; novas tentativas com pausas "
                                   "crescentes (até {} s)",
                                   std::chrono::duration_cast<std::chrono::seconds>(kMaxBackoff).count()));
  }
  return false;
}

void check_no_signal(AudioThreadState& st) {
  auto& lane = *st.config.micLane;
  const bool no_signal = lane.stats->silent.load();
  const auto now = std::chrono::steady_clock::now();
  auto& status = *st.config.status;
  if (no_signal && !st.noSignalEpisode && (!st.quietUntil || now >= *st.quietUntil)) {
    st.noSignalEpisode = true;
    send_audio_log(st, fmt::format("microfone \"{}\" sem sinal; medindo as outras entradas...", st.micName));
    std::vector<MicCandidate> candidates;
    for (const auto& [name, dev] : list_input_devices(*st.host)) {
      if (name == st.micName || is_virtual_device(name)) continue;
      auto level = probe_input_device(*st.host, dev, st.probeDuration);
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
          st, fmt::format("microfone \"{}\" sem sinal e nenhuma outra entrada com voz; nada a sugerir", st.micName));
      return;
    }
    std::string msg =
        fmt::format("microfone \"{}\" sem sinal; \"{}\" está com voz \u2014 escolha-o como microfone no som do Windows",
                    st.micName, best->name);
    send_audio_log(st, msg);
    status.alert.set(MicAlert{st.micName, candidates, msg, best->name});
    send_engine_event(st.config.events, ev::Alert{msg});
    describe_wiring(st);
  } else if (!no_signal && st.noSignalEpisode) {
    st.noSignalEpisode = false;
    st.quietUntil = now + std::chrono::seconds(300);
    auto had = status.alert.with([](std::optional<MicAlert>& a) {
      bool h = a.has_value();
      a.reset();
      return h;
    });
    if (had) {
      send_engine_event(st.config.events, ev::Alert{std::nullopt});
      describe_wiring(st);
    }
    send_audio_log(st, fmt::format("microfone \"{}\" voltou a ter sinal", st.micName));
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
    report_xrun_burst(st.mic->xruns->load(), st.mic->xrun_log, dropped(cfg.micLane), "mic", "buffer overrun", now);
  if (st.voice) {
    if (auto* o = std::get_if<std::unique_ptr<OutputStream>>(&*st.voice)) {
      report_xrun_burst((*o)->xruns->load(), (*o)->xrun_log, counter(cfg.voiceQueue), "cable", "buffer underrun", now);
    } else {
      auto& p = *std::get<std::unique_ptr<PipeOutput>>(*st.voice);
      p.underruns += p.underrun_lines.drain(p.messages);
      report_xrun_burst(p.underruns, p.xrun_log, counter(cfg.voiceQueue), "cable", "buffer underrun", now);
    }
  }
  if (st.phones)
    report_xrun_burst(st.phones->xruns->load(), st.phones->xrun_log, counter(cfg.callVoiceQueue), "phones",
                      "buffer underrun", now);
  if (st.call)
    if (auto* c = std::get_if<std::unique_ptr<CapturePipeline>>(&*st.call))
      report_xrun_burst((*c)->xruns->load(), (*c)->xrun_log, dropped(cfg.callLane), "call", "buffer overrun", now);
}

namespace {

// The default input: followed when it changes, and a missing microphone
// reopened. True when the wiring changed.
bool follow_default_input(AudioThreadState& st, const std::string& newIn) {
  auto& cfg = st.config;
  bool changed = false;
  bool reopen_mic = false;
  if (newIn != st.defaultInput) {
    send_audio_log(st, fmt::format("microfone do Windows: \"{}\" -> \"{}\"", st.defaultInput, newIn));
    st.defaultInput = newIn;
    changed = true;
    reopen_mic = cfg.micLane.has_value();
  } else {
    reopen_mic = cfg.micLane.has_value() && !st.mic;
  }
  if (reopen_mic && !newIn.empty()) {
    if (auto r = open_mic_capture(st)) {
      send_audio_log(st, fmt::format("microfone trocado para \"{}\"", st.micName));
      st.noSignalEpisode = false;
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
  if (raw == st.rawDefaultInput) return;
  const bool ours = def && (def->own() || is_virtual_device(raw)) && st.config.micLane;
  if (ours && !st.mic) return;
  st.rawDefaultInput = raw;
  if (ours && st.micName != raw)
    send_audio_log(st, fmt::format("o microfone padrão do sistema agora é \"{}\", um dispositivo virtual; a captura "
                                   "continua no microfone real \"{}\"",
                                   raw, st.micName));
}

// A reopen that fails leaves the call capture closed: it stays due, and the
// next passes try again (the same failure is logged once). False when it
// failed just as the last try did: nothing to show anew.
bool reopen_call_capture(AudioThreadState& st) {
  if (auto c = open_call_capture(st); !c) {
    const bool news = c.error() != st.lastCallError;
    if (news) send_audio_log(st, fmt::format("não foi possível reabrir a captura da chamada: {}", c.error()));
    st.lastCallError = c.error();
    st.callReopenDue = true;
    return news;
  } else {
    send_audio_log(st, fmt::format("captura da chamada agora: {}", st.callSource));
    st.lastCallError.clear();
    st.callReopenDue = false;
    return true;
  }
}

// The default output: the headphones follow it (or come back when they went
// away), and so does a call capture that follows them (made due here, reopened
// by the pass). True when the wiring changed.
bool follow_default_output(AudioThreadState& st, const std::string& newOut) {
  auto& cfg = st.config;
  bool changed = false;
  const bool outputSame = newOut == st.defaultOutput;
  if (!outputSame) {
    send_audio_log(st, fmt::format("saída do Windows (fones): \"{}\" -> \"{}\"", st.defaultOutput, newOut));
    st.defaultOutput = newOut;
    changed = true;
  }
  const bool lost = st.phones && st.phones->lost && st.phones->lost->load();
  if (lost) send_audio_log(st, fmt::format("os fones \"{}\" sumiram; abrindo de novo", st.phonesName));
  if (!phones_needed(st) || (outputSame && st.phones && !lost) || newOut.empty()) return changed;
  auto r = open_phones_output(st);
  if (!r) {
    if (r.error() != st.lastPhonesError)
      send_audio_log(st, fmt::format("não foi possível seguir a saída padrão (fones): {}", r.error()));
    st.phonesWarning = phones_failed_warning(r.error());
    st.lastPhonesError = r.error();
  } else {
    send_audio_log(st, fmt::format("fones trocados para \"{}\"", st.phonesName));
    st.lastPhonesError.clear();
  }
  if (cfg.callLane && !(outputSame && !r) && trimmed(cfg.options.callCapture).empty()) st.callReopenDue = true;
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

// A voice output that did not open again is tried while the sound server
// answers (it is back), at once and then after a growing pause while the open
// keeps failing.
bool voice_retry_due(AudioThreadState& st) {
  if (st.voice || st.voiceError.empty()) return false;
  if (st.voiceRetryAt && st.clock() < *st.voiceRetryAt) return false;
  return st.host->input_devices().has_value();
}

// The translated voice's output: follows the default output when the user
// chose none, is reopened after pacat went away or our devices left the sound
// server, and is tried again while it is missing. True when it was opened.
bool follow_voice_output(AudioThreadState& st, const std::string& rawOut) {
  auto& cfg = st.config;
  const bool rawChanged = rawOut != st.rawDefaultOutput;
  st.rawDefaultOutput = rawOut;
  if (!cfg.micLane) return false;
  const bool follow = trimmed(cfg.options.cableDevice).empty() && (rawChanged || !st.voice) && !rawOut.empty();
  const bool gone = virtual_devices_gone(st);
  if (gone) {
    send_audio_log(st, "o microfone virtual sumiu do servidor de som; criando de novo");
    st.voice.reset();
  }
  if (!follow && !gone && !voice_retry_due(st) && !(voice_lost(st) && voice_reopen_due(st))) return false;
  if (auto r = open_voice_output(st); !r) {
    if (r.error() != st.voiceError)
      send_audio_log(st, fmt::format("não foi possível seguir a saída padrão (cabo): {}", r.error()));
    st.voiceError = r.error();
    st.voiceBackoff = st.voiceBackoff.count() == 0 ? kFirstBackoff : std::min(st.voiceBackoff * 2, kMaxRetryPause);
    st.voiceRetryAt = st.clock() + st.voiceBackoff;
  } else {
    send_audio_log(st, fmt::format("saída da voz traduzida trocada para \"{}\"", st.voiceName));
    st.voiceError.clear();
    st.voiceRetryAt.reset();
  }
  st.voiceOpenedAt = st.clock();
  return true;
}

// Stall: no new sample for three passes reopens the microphone.
void watch_mic_stall(AudioThreadState& st, const LaneCapture& lane) {
  uint64_t n = lane.stats->samples_in.load();
  if (n != st.lastSampleCount) {
    st.lastSampleCount = n;
    st.stallChecks = 0;
    return;
  }
  if (++st.stallChecks < 3) return;
  st.stallChecks = 0;
  send_audio_log(st, fmt::format("o microfone \"{}\" parou de mandar áudio; abrindo de novo", st.micName));
  st.mic.reset();
  if (auto r = open_mic_capture(st); !r)
    send_audio_log(st, fmt::format("microfone indisponível ({}); tentando de novo quando ele voltar", r.error()));
  else send_audio_log(st, fmt::format("microfone reaberto: \"{}\"", st.micName));
  describe_wiring(st);
}

// Direct mode switched: the microphone is reopened in the new mode.
void follow_direct_mode(AudioThreadState& st, const LaneCapture& lane) {
  if (!lane.flags || lane.flags->raw.load() == st.micDirect) return;
  st.mic.reset();
  if (auto r = open_mic_capture(st))
    send_audio_log(st, fmt::format("microfone \"{}\" reaberto: {}", st.micName, handle_details(handle_info(*st.mic))));
  else send_audio_log(st, fmt::format("microfone indisponível ao trocar o modo direto: {}", r.error()));
  describe_wiring(st);
}

// Digital silence (samples arrive, none of them with signal): reopened once.
void watch_digital_silence(AudioThreadState& st, const LaneCapture& lane) {
  auto& cfg = st.config;
  uint64_t n = lane.stats->samples_in.load();
  uint64_t s = lane.stats->samples_signal.load();
  uint64_t prevN = st.seenSamples, prevS = st.seenSignalSamples;
  st.seenSamples = n;
  st.seenSignalSamples = s;
  if (s != prevS) {
    st.silentChecks = 0;
    st.signalSeen = true;
    if (st.micSilent) {
      st.micSilent = false;
      describe_wiring(st);
    }
    return;
  }
  if (n == prevN) return;
  st.silentChecks += 1;
  if (st.silentChecks < (st.signalSeen ? 40u : 4u) || st.silenceReopenDone) return;
  st.silenceReopenDone = true;
  st.silentChecks = 0;
  std::string name = st.micName;
  send_audio_log(st, fmt::format("o microfone \"{}\" só manda silêncio digital; abrindo de novo", name));
  st.mic.reset();
  st.micSilent = true;
  if (auto r = open_mic_capture(st); !r) send_audio_log(st, fmt::format("microfone indisponível ({})", r.error()));
  else send_audio_log(st, fmt::format("microfone reaberto: \"{}\"", st.micName));
  send_engine_event(cfg.events, ev::MicReopened{st.micName.empty() ? name : st.micName});
  describe_wiring(st);
}

}  // namespace

void audio_thread_pass(AudioThreadState& st) {
  auto& cfg = st.config;
  report_stream_xruns(st);
  st.callHold->pass();
  auto [newIn, newOut] = default_device_names(*st.host);
  const std::string rawOut = system_default_names(*st.host).second;
  bool changed = follow_default_input(st, newIn);
  note_own_default_input(st);
  changed |= follow_default_output(st, newOut);
  changed |= follow_voice_output(st, rawOut);
  // A call capture that follows the new headphones, whose parec ended, or
  // whose last reopen failed is reopened rather than left silent.
  if (cfg.callLane && (st.callReopenDue || call_lost(st))) changed |= reopen_call_capture(st);
  // Show the new wiring.
  if (changed) describe_wiring(st);

  if (!cfg.micLane) return;
  const auto& lane = *cfg.micLane;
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

void pause_engine_audio_refs(const EngineAudioRefs& refs, bool pause, bool pause_mic) {
  if (refs.outFlags) refs.outFlags->paused.store(pause && pause_mic);
  if (refs.inFlags) refs.inFlags->paused.store(pause);
  if (refs.voiceGains) refs.voiceGains->enabled.store(!pause);
  if (pause && refs.voiceQueue) clear_playback_queue(*refs.voiceQueue);
}

}  // namespace velmora::audio
