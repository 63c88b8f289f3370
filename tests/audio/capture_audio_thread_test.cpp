// The audio thread's watch passes on a device layer in memory: a microphone
// that stalls, one that sends only digital silence, and one without signal
// while another input has voice.
#include "audio/stream/audio_thread.hpp"
#include "audio/fake_host.hpp"
#include "base/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <set>
#include <thread>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeHost;
using velmora::test::FakeStream;

namespace {

// Keeps the input streams it builds, so a test can feed the open microphone.
class Host : public FakeHost {
 public:
  std::vector<FakeStream*> inputs_built;
  std::expected<StreamPtr, std::string> build_input_stream(const DevicePtr& d, const StreamConfig& c, InputCallback cb,
                                                           ErrorCallback e) override {
    auto s = FakeHost::build_input_stream(d, c, std::move(cb), std::move(e));
    if (s) inputs_built.push_back(last);
    return s;
  }
};

struct ThreadRig {
  std::shared_ptr<Host> host = std::make_shared<Host>();
  AudioThreadState st;
  LaneReceiver outRx;
  EventReceiver events;
  CaptureStatsHandle stats = std::make_shared<CaptureStats>();

  ThreadRig() {
    host->default_in = dev("Mic", {1, 16000, SampleFormat::I16});
    host->default_out = dev("Fones", {2, 48000, SampleFormat::F32});
    host->inputs = std::vector<DevicePtr>{host->default_in, dev("USB", {1, 16000, SampleFormat::I16}),
                                          dev("CABLE Output", {1, 16000, SampleFormat::I16}),
                                          dev("Webcam", {1, 16000, SampleFormat::I16})};
    host->outputs = std::vector<DevicePtr>{host->default_out, dev("CABLE Input", {2, 48000, SampleFormat::F32})};
    auto [tx, rx] = lane_channel();
    outRx = std::move(rx);
    auto [etx, erx] = event_channel();
    events = std::move(erx);
    auto& c = st.config;
    c.options.cable_device = "CABLE-A Input";  // a cable device of the layer, not pacat
    c.options.translate_out = true;
    c.voice_queue = new_playback_queue();
    c.voice_gains = new_output_gains(true, 1, 1);
    c.call_voice_queue = new_playback_queue();
    c.monitor_queue = new_playback_queue();
    c.monitor_gains = new_output_gains(false, 1, 1);
    c.echo = std::make_shared<EchoTap>();
    c.status = std::make_shared<AudioStatus>();
    c.events = std::move(etx);
    c.mic_lane = LaneCapture{{}, std::move(tx), std::make_shared<CaptureFlags>(), stats, c.voice_queue};
    st.host = host;
    st.phones_retry_pause = std::chrono::milliseconds(0);
    st.probe_duration = std::chrono::milliseconds(20);
  }
  ~ThreadRig() { close_audio_devices(st); }

  // Feeds one block to the newest microphone stream and waits until it was processed.
  void feed_mic(int16_t value) {
    uint64_t before = stats->samples_in.load();
    std::vector<int16_t> block(320, value);
    host->inputs_built.back()->in(std::span<const int16_t>(block));
    for (int i = 0; i < 2000 && stats->samples_in.load() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (auto& e : all_events())
      if (auto* l = std::get_if<ev::Log>(&e)) out.push_back(l->text);
    return out;
  }
  std::vector<EngineEvent> all_events() {
    std::vector<EngineEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

size_t count_prefix(const std::vector<std::string>& logs, const std::string& prefix) {
  size_t n = 0;
  for (auto& l : logs) n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace

TEST(CaptureAudioThread, StartsAndDescribesTheWiring) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st)) << "start";
  auto wiring = r.st.config.status->wiring.get();
  ASSERT_EQ(wiring.size(), 3u);
  EXPECT_EQ(wiring[0], "wire.mic\x1fMic (16000 Hz, 1 ch, I16)\x1fwire.followsDefault");
  EXPECT_EQ(wiring[1],
            "wire.cable\x1f"
            "CABLE Input (48000 Hz, 2 ch, F32)");
  EXPECT_EQ(wiring[2],
            "wire.phones\x1f"
            "Fones (48000 Hz, 2 ch, F32)\x1fwire.followsDefault");
  EXPECT_TRUE(r.st.config.status->warnings.get().empty());
  EXPECT_EQ(r.st.config.status->mic_in_use.get(), "Mic");
  bool status_changed = false;
  for (auto& e : r.all_events()) status_changed |= std::holds_alternative<ev::StatusChanged>(e);
  EXPECT_TRUE(status_changed);
}

TEST(CaptureAudioThread, StalledMicrophoneIsReopenedEveryThreePasses) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st));
  r.logs();
  for (int i = 0; i < 6; ++i) audio_thread_pass(r.st);
  auto logs = r.logs();
  EXPECT_EQ(count_prefix(logs, "o microfone \"Mic\" parou de mandar áudio; abrindo de novo"), 2u);
  EXPECT_EQ(count_prefix(logs, "microfone reaberto: \"Mic\""), 2u);
  // Samples arriving keep it open.
  for (int i = 0; i < 6; ++i) {
    r.feed_mic(100);
    audio_thread_pass(r.st);
  }
  EXPECT_EQ(count_prefix(r.logs(), "o microfone \"Mic\" parou"), 0u);
}

TEST(CaptureAudioThread, DigitalSilenceReopensOnceAndMarksTheIssue) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st));
  r.all_events();
  for (int i = 0; i < 4; ++i) {
    r.feed_mic(0);
    audio_thread_pass(r.st);
  }
  auto events = r.all_events();
  size_t reopened = 0, silence_logs = 0;
  for (auto& e : events) {
    if (auto* m = std::get_if<ev::MicReopened>(&e)) {
      ++reopened;
      EXPECT_EQ(m->device, "Mic");
    }
    if (auto* l = std::get_if<ev::Log>(&e))
      silence_logs += l->text.find("só manda silêncio digital") != std::string::npos;
  }
  EXPECT_EQ(reopened, 1u);
  EXPECT_EQ(silence_logs, 1u);
  auto issue = r.st.config.status->mic_issue.get();
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->kind, "silent");
  // Never a second time for the same device.
  for (int i = 0; i < 50; ++i) {
    r.feed_mic(0);
    audio_thread_pass(r.st);
  }
  for (auto& e : r.all_events()) EXPECT_FALSE(std::holds_alternative<ev::MicReopened>(e));
  // Signal clears the issue.
  r.feed_mic(500);
  audio_thread_pass(r.st);
  EXPECT_FALSE(r.st.config.status->mic_issue.get().has_value());
}

// The virtual microphone made the system's default input: the log says once
// that the capture stays on the real microphone. That is said of an open
// microphone: when its reopen fails (the sound server too slow to open the
// stream) as the change comes, the line waits for the microphone to be back
// instead of being lost, and the capture never lands on the virtual device.
TEST(CaptureAudioThread, OwnDefaultInputIsSaidOnceTheMicrophoneIsOpen) {
  struct Case {
    const char* name;
    bool reopens_fail;  // the microphone is being reopened, in vain, as the default changes
    bool back_first;    // the default is the real microphone again before the reopen succeeds
    size_t said;
  };
  const Case cases[] = {
      {"microphone open", false, false, 1},
      {"reopens failing meanwhile", true, false, 1},
      {"default back before the microphone reopens", true, true, 0},
  };
  const std::string line =
      "o microfone padrão do sistema agora é \"Velmora Microphone\", um dispositivo virtual; a captura continua no "
      "microfone real \"Mic\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadRig r;
    auto own = std::make_shared<velmora::test::FakeDevice>("velmora_mic", "Velmora Microphone",
                                                           StreamConfig{1, 16000, SampleFormat::I16});
    own->as_own();
    const DevicePtr real = r.host->default_in;
    r.host->inputs->push_back(own);
    ASSERT_TRUE(audio_thread_start(r.st));
    std::vector<std::string> logs;
    if (c.reopens_fail) {
      // Three passes without audio: the stalled microphone is reopened, and the open times out.
      r.host->build_error = "o servidor de som não abriu o fluxo a tempo";
      for (int i = 0; i < 3; ++i) audio_thread_pass(r.st);
      ASSERT_FALSE(r.st.mic.has_value());
    }
    r.host->default_in = own;
    for (int i = 0; i < 2; ++i) audio_thread_pass(r.st);
    logs = r.logs();
    if (c.reopens_fail) {
      EXPECT_EQ(count_prefix(logs, line), 0u) << "said while no microphone is open";
    }
    if (c.back_first) r.host->default_in = real;
    r.host->build_error.reset();
    for (int i = 0; i < 4; ++i) {
      if (r.st.mic) r.feed_mic(100);
      audio_thread_pass(r.st);
    }
    for (auto& l : r.logs()) logs.push_back(l);
    EXPECT_EQ(count_prefix(logs, line), c.said);
    EXPECT_EQ(r.st.mic_name, "Mic");
    EXPECT_EQ(r.st.config.status->mic_in_use.get(), "Mic");
  }
}

TEST(CaptureAudioThread, NoSignalSuggestsTheLaterOfTwoEquallyLoudInputs) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st));
  r.all_events();
  r.host->next_i16 = {std::vector<int16_t>(320, 1000)};  // every measured input: level 1000
  r.stats->silent = true;
  audio_thread_pass(r.st);
  auto alert = r.st.config.status->alert.get();
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(alert->device, "Mic");
  EXPECT_EQ(alert->suggested, "Webcam");  // "CABLE Output" is virtual and skipped
  ASSERT_EQ(alert->candidates.size(), 2u);
  EXPECT_EQ(alert->message,
            "microfone \"Mic\" sem sinal; \"Webcam\" está com voz \u2014 escolha-o como microfone no som do Windows");
  bool alerted = false;
  for (auto& e : r.all_events())
    if (auto* a = std::get_if<ev::Alert>(&e)) alerted = a->text == alert->message;
  EXPECT_TRUE(alerted);
  auto warnings = r.st.config.status->warnings.get();
  EXPECT_EQ(warnings.back(), alert->message);
  // One measurement per episode.
  audio_thread_pass(r.st);
  EXPECT_EQ(count_prefix(r.logs(), "microfone \"Mic\" sem sinal; medindo"), 0u);
  // Signal back: the alert goes, and no new measurement for a while.
  r.stats->silent = false;
  audio_thread_pass(r.st);
  EXPECT_FALSE(r.st.config.status->alert.get().has_value());
  auto logs = r.logs();
  EXPECT_EQ(count_prefix(logs, "microfone \"Mic\" voltou a ter sinal"), 1u);
  r.stats->silent = true;
  audio_thread_pass(r.st);
  EXPECT_EQ(count_prefix(r.logs(), "microfone \"Mic\" sem sinal; medindo"), 0u);
}

TEST(CaptureAudioThread, QuietInputsYieldNoSuggestion) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st));
  r.host->next_i16 = {std::vector<int16_t>(320, 100)};
  r.stats->silent = true;
  r.logs();
  audio_thread_pass(r.st);
  EXPECT_EQ(count_prefix(r.logs(), "microfone \"Mic\" sem sinal e nenhuma outra entrada com voz; nada a sugerir"), 1u);
  EXPECT_FALSE(r.st.config.status->alert.get().has_value());
}

// A measurement that fails is a warning under the engine's target (the audio
// thread is the engine's), so a filter by module selects it.
TEST(CaptureAudioThread, FailedMeasurementsAreEngineWarnings) {
  ThreadRig r;
  ASSERT_TRUE(audio_thread_start(r.st));
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%l|%v");
  auto lg = velmora::module_logger("engine");
  lg->sinks().push_back(ring);
  r.host->build_error = "ocupado";
  r.stats->silent = true;
  audio_thread_pass(r.st);
  lg->sinks().pop_back();
  std::vector<std::string> probes;
  for (auto& l : ring->last_formatted())
    if (l.find("|probe ") != std::string::npos) probes.push_back(l.substr(0, l.find(':', l.find("|probe "))));
  EXPECT_EQ(probes, (std::vector<std::string>{"velmora_translate_lib::engine|warning|probe USB",
                                              "velmora_translate_lib::engine|warning|probe Webcam"}));
}

TEST(CaptureAudioThread, FailedStartsAnswerTheirText) {
  ThreadRig r;
  r.host->default_in = nullptr;
  r.host->inputs = std::vector<DevicePtr>{};
  auto res = audio_thread_start(r.st);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().text.rfind("microfone", 0), 0u) << res.error().text;
  EXPECT_EQ(res.error().kind, AudioStartError::Kind::Microphone);

  // The microphone opens, the voice has nowhere to go: not the microphone's fault.
  ThreadRig v;
  v.host->outputs = std::vector<DevicePtr>{v.host->default_out};
  auto no_cable = audio_thread_start(v.st);
  ASSERT_FALSE(no_cable.has_value());
  EXPECT_EQ(no_cable.error().text.rfind("cabo virtual: ", 0), 0u) << no_cable.error().text;
  EXPECT_EQ(no_cable.error().kind, AudioStartError::Kind::Other);

  ThreadRig n;
  n.st.config.mic_lane.reset();
  n.st.config.call_lane.reset();
  n.st.config.options.translate_out = false;
  ASSERT_TRUE(audio_thread_start(n.st));
  EXPECT_TRUE(n.st.config.status->wiring.get().empty());
}

namespace {
// Output streams of the named devices cannot be built.
class PickyHost : public Host {
 public:
  std::set<std::string> broken;
  std::expected<StreamPtr, std::string> build_output_stream(const DevicePtr& d, const StreamConfig& c,
                                                            OutputCallback cb, ErrorCallback e) override {
    if (broken.count(d->id())) return std::unexpected("ocupado");
    return Host::build_output_stream(d, c, std::move(cb), std::move(e));
  }
};
}  // namespace

TEST(CaptureAudioThread, HeadphonesFallBackToAnotherRealOutput) {
  ThreadRig r;
  auto picky = std::make_shared<PickyHost>();
  picky->default_in = r.host->default_in;
  picky->default_out = r.host->default_out;
  picky->inputs = r.host->inputs;
  picky->outputs = std::vector<DevicePtr>{r.host->default_out, dev("CABLE Input"), dev("HDMI")};
  picky->broken = {"Fones"};
  r.host = picky;
  r.st.host = picky;
  r.st.config.mic_lane.reset();
  ASSERT_TRUE(audio_thread_start(r.st));
  EXPECT_EQ(r.st.phones_name, "HDMI");
  ASSERT_TRUE(r.st.phones_warning.has_value());
  EXPECT_EQ(*r.st.phones_warning, "os fones \"Fones\" não abriram; a voz da reunião está tocando em \"HDMI\"");
  auto logs = r.logs();
  const std::string E = "fones \"Fones\": não foi possível abrir a saída: ocupado";
  EXPECT_EQ(count_prefix(logs, E + "; tentando de novo"), 1u);
  EXPECT_EQ(count_prefix(logs, E + "; a voz da reunião toca em \"HDMI\" até os fones voltarem"), 1u);

  // Nothing else opens: the start goes on with a warning, and the same failure
  // is not logged again on the next passes.
  picky->broken = {"Fones", "HDMI"};
  r.st.phones.reset();
  r.st.last_phones_error = E;
  for (int i = 0; i < 3; ++i) audio_thread_pass(r.st);
  logs = r.logs();
  EXPECT_EQ(count_prefix(logs, "não foi possível seguir a saída padrão (fones)"), 0u);
  EXPECT_EQ(count_prefix(logs, E + "; tentando de novo"), 0u);
  EXPECT_EQ(r.st.config.status->phones_in_use.get(), "");
  auto warnings = r.st.config.status->warnings.get();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), "os fones não abriram (" + E + "); a voz da reunião não toca até eles voltarem");
}

// A voice output that goes away right after every reopen (a pacat that dies at
// once) is not recreated at every pass: the pauses grow, the log says so once,
// and an output that lived a while is reopened at once when it goes.
TEST(CaptureAudioThread, VoiceOutputLostAtOnceIsReopenedWithGrowingPauses) {
  ThreadRig r;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  r.st.clock = [&now] { return now; };
  ASSERT_TRUE(audio_thread_start(r.st));
  r.logs();
  auto lose_voice = [&] { std::get<std::unique_ptr<OutputStream>>(*r.st.voice)->lost->store(true); };
  const std::string reopened = "saída da voz traduzida trocada para \"CABLE Input\"";

  std::vector<int> reopen_passes;
  size_t backoff_lines = 0;
  for (int pass = 0; pass < 80; ++pass) {  // 40 s of passes
    if (r.st.voice) lose_voice();
    audio_thread_pass(r.st);
    auto logs = r.logs();
    if (count_prefix(logs, reopened) > 0) reopen_passes.push_back(pass);
    backoff_lines += count_prefix(logs, "a saída da voz traduzida fecha logo depois de aberta");
    now += std::chrono::milliseconds(500);
  }
  EXPECT_EQ(backoff_lines, 1u);
  ASSERT_GE(reopen_passes.size(), 3u);
  EXPECT_LE(reopen_passes.size(), 8u) << "reopened at every pass";
  for (size_t i = 2; i < reopen_passes.size(); ++i)
    EXPECT_GT(reopen_passes[i] - reopen_passes[i - 1], reopen_passes[i - 1] - reopen_passes[i - 2]) << i;

  // Once an output has stayed a while, losing it reopens it at the next pass.
  while (!r.st.voice || std::get<std::unique_ptr<OutputStream>>(*r.st.voice)->lost->load()) {
    audio_thread_pass(r.st);
    now += std::chrono::milliseconds(500);
  }
  for (int pass = 0; pass < 8; ++pass) {
    audio_thread_pass(r.st);
    now += std::chrono::milliseconds(500);
  }
  r.logs();
  lose_voice();
  audio_thread_pass(r.st);
  EXPECT_EQ(count_prefix(r.logs(), reopened), 1u);
}
