// The sound path of a whole translation run, on both sound servers (the
// private PulseAudio daemon and PipeWire's PulseAudio server): the real audio
// thread and lane sessions against a loopback translation server that keeps
// what each lane sends. The user's microphone is a source of its own fed with
// a 1 kHz tone; the headphones are a null sink made the default output.
#include "engine_fixture.hpp"
#include "audio/devices/devices.hpp"
#include "audio/sound_server/sys.hpp"
#include "engine/links.hpp"
#include "engine/session/session.hpp"
#include "base/common/spawn.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"
#include "support/loopback/translation_server.hpp"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;
using velmora::test::probe_pactl;

namespace {

constexpr double kMicHz = 1000.0;
constexpr double kCallHz = 600.0;
// The fixture's modules in the order it loads them.
constexpr std::size_t kPathMic = 1;

// Plays a sine into a sink through pacat for as long as it lives.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double hz) {
    auto c = audio::spawn_piped({"pacat", "--playback", "--raw", "--device=" + sink, "--format=s16le", "--rate=16000",
                                 "--channels=1", "--latency-msec=60"},
                                true);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this, hz] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::size_t at = 0;
      while (!stop_) {
        auto block = velmora::test::sine(hz, 8000, 320, at);
        at += block.size();
        if (::write(child_.fd, block.data(), block.size() * 2) <= 0) break;
      }
    });
  }
  ~TonePlayer() {
    stop_ = true;
    audio::kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }

 private:
  audio::PipedChild child_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Loaded modules, unloaded again in reverse order.
struct Modules {
  std::vector<std::string> ids;
  bool load(std::vector<std::string> args) {
    args.insert(args.begin(), "load-module");
    std::string id = probe_pactl(args);
    if (id.empty()) return false;
    ids.push_back(id);
    return true;
  }
  // Unloads the module loaded `i`-th (and forgets it).
  void unload(std::size_t i) {
    probe_pactl({"unload-module", ids.at(i)});
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
  }
  ~Modules() {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) probe_pactl({"unload-module", *it});
  }
};

// A source of the shared daemon taken away for a test and put back after it
// (the PulseAudio daemon of the test services has a microphone of its own).
class HiddenSource {
 public:
  explicit HiddenSource(const std::string& source) {
    const std::string modules = probe_pactl({"list", "short", "modules"});
    std::size_t at = 0;
    while (at < modules.size()) {
      const std::size_t end = std::min(modules.find('\n', at), modules.size());
      const std::string line = modules.substr(at, end - at);
      at = end + 1;
      if (line.find("source_name=" + source + " ") == std::string::npos && !line.ends_with("source_name=" + source))
        continue;
      const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) continue;
      name_ = line.substr(t1 + 1, t2 - t1 - 1);
      args_ = line.substr(t2 + 1);
      probe_pactl({"unload-module", line.substr(0, t1)});
      hidden_ = true;
      return;
    }
  }
  ~HiddenSource() {
    if (!hidden_) return;
    std::vector<std::string> args{"load-module", name_};
    std::size_t at = 0;
    while (at < args_.size()) {
      const std::size_t end = std::min(args_.find(' ', at), args_.size());
      if (end > at) args.push_back(args_.substr(at, end - at));
      at = end + 1;
    }
    probe_pactl(args);
  }

 private:
  std::string name_, args_;
  bool hidden_ = false;
};

// What each lane ("out", "in") sent the server, as samples.
struct LaneAudio {
  std::mutex mu;
  std::map<std::string, std::vector<std::int16_t>> by_lane;
  std::vector<std::int16_t> newest(const std::string& lane, std::size_t n) {
    std::lock_guard g(mu);
    const auto& v = by_lane[lane];
    const std::size_t from = v.size() > n ? v.size() - n : 0;
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
  }
  std::size_t size(const std::string& lane) {
    std::lock_guard g(mu);
    return by_lane[lane].size();
  }
};

// Keeps what each lane sends; with `echo_out`, also sends the "out" lane's
// audio back as its translation (a loopback stand-in): the microphone's tone
// then plays into the virtual microphone.
velmora::test::ConnectionScript keep_lane_audio(std::shared_ptr<LaneAudio> audio, bool echo_out = false) {
  return [audio, echo_out](velmora::test::ServerConnection& c) {
    auto hello = c.read_hello();
    if (hello.is_null() || !c.send_json({{"type", "ready"}})) return;
    const std::string lane = hello.value("mode", "");
    for (;;) {
      auto m = c.read(std::chrono::milliseconds(200));
      if (!m) {
        if (c.stopping()) return;
        continue;
      }
      if (m->closed()) return;
      if (m->is_binary()) {
        if (echo_out && lane == "out")
          c.send_binary(
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()));
        std::lock_guard g(audio->mu);
        auto& v = audio->by_lane[lane];
        for (std::size_t i = 0; i + 1 < m->data.size(); i += 2)
          v.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(m->data[i]) |
                                                (static_cast<std::uint8_t>(m->data[i + 1]) << 8)));
        continue;
      }
      auto j = m->json();
      if (j.is_object() && j.value("type", "") == "bye") {
        c.send_json({{"type", "bye"}});
        c.close();
        return;
      }
    }
  };
}

class SoundPath : public EngineFixture, public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (own_server()) {
      own_ = std::make_unique<velmora::test::PrivateSoundServer>(
          GetParam() == "pipewire" ? velmora::test::PrivateSoundServer::Kind::PipeWire
                                   : velmora::test::PrivateSoundServer::Kind::PulseAudio);
      if (!own_->running()) {
        if (velmora::test::services_expected()) FAIL() << GetParam() << ": " << own_->error();
        GTEST_SKIP() << GetParam() << ": " << own_->error();
      }
      server_.emplace(own_->address());
    } else {
      VELMORA_USE_SOUND_SERVER(GetParam(), server_);
    }
    load_user_devices();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(connect_hearing_defaults());
    EngineFixture::SetUp();
    EngineLinks links = engine_links();
    links.audio_thread = linked_audio_thread();
    set_engine_links(links);
    engine::install_engine_lanes();
    server.on_connection(keep_lane_audio(audio));
    audio::reset_last_real_defaults();

    Settings s = stored();
    s.serverUrl = server.url();
    // What the microphone hears reaches the lane as it is.
    s.micRaw = true;
    s.micAgc = false;
    s.noiseSuppression = false;
    s.echoCancel = false;
    s.micGate = false;
    s.callGate = false;
    store(s);
  }
  void TearDown() override {
    EngineFixture::TearDown();
    audio::reset_last_real_defaults();
  }
  // A test that kills its sound server runs one of its own.
  virtual bool own_server() const { return false; }
  // The state of the server the test runs on, for a failure's message.
  std::string server_diagnosis() const {
    return own_ ? own_->diagnosis() : velmora::test::sound_server_diagnosis(GetParam());
  }

  // The microphone as the user has it: a source of its own (not a monitor),
  // fed by a sink the test plays into; the headphones a second sink. Both the
  // defaults.
  void load_user_devices() {
    ASSERT_TRUE(modules.load(
        {"module-null-sink", "sink_name=path_voice", "rate=48000", "sink_properties=device.description=path_voice"}));
    ASSERT_TRUE(modules.load({"module-remap-source", "source_name=path_mic", "master=path_voice.monitor",
                              "source_properties=device.description=Path_Mic"}));
    ASSERT_TRUE(modules.load(
        {"module-null-sink", "sink_name=path_phones", "rate=48000", "sink_properties=device.description=path_phones"}));
    probe_pactl({"set-default-source", "path_mic"});
    probe_pactl({"set-default-sink", "path_phones"});
  }

  // PipeWire's PulseAudio server (0.3.65), on a loaded machine, now and then
  // serves a connection that never learns the session manager's defaults: it
  // reports the best device as the default and hears of no change the user
  // makes, while a new connection sees them all (docs/architecture.md). The
  // tests here follow the user's defaults through the process's connection:
  // one deaf to them is replaced before the test starts, so what a test sees
  // is the application's doing, not that fault's.
  testing::AssertionResult connect_hearing_defaults() {
    // Two real sources to move the default between: a change to a monitor
    // may come with no event even on a connection that hears the others.
    Modules spare;
    if (!spare.load({"module-remap-source", "source_name=path_spare", "master=path_voice.monitor",
                     "source_properties=device.description=Path_Spare"}))
      return testing::AssertionFailure() << "cannot load a second microphone";
    enum class Heard { Yes, Deaf, NotMade };
    const auto hears = [&](const std::string& source) {
      probe_pactl({"set-default-source", source});
      // The session manager makes the change, and one just started on a
      // loaded machine can take longer than the connection is given to hear
      // it. What a new connection says tells a slow change from a connection
      // deaf to it; a change no connection sees is no connection's fault.
      const bool made = eventually(
          [&] {
            if (sound_server::info_value(probe_pactl({"info"}), "Default Source:") == source) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            return false;
          },
          std::chrono::seconds(60));
      if (!made) return Heard::NotMade;
      if (!caught_up()) return Heard::Deaf;
      auto st = server_->client().state();
      return st && st->default_source == source ? Heard::Yes : Heard::Deaf;
    };
    for (int connection = 1;; ++connection) {
      Heard heard = hears("path_spare");
      if (heard == Heard::Yes) heard = hears("path_mic");
      if (heard == Heard::Yes) return testing::AssertionSuccess();
      if (heard == Heard::NotMade)
        return testing::AssertionFailure() << "the server did not make the default change within 60 s; a new "
                                              "connection says "
                                           << probe_pactl({"info"}) << "\n"
                                           << server_diagnosis();
      if (connection == 3)
        return testing::AssertionFailure() << "three connections in a row did not hear the default change; a new one "
                                              "says "
                                           << probe_pactl({"info"}) << "\n"
                                           << server_diagnosis();
      std::cerr << "[sound path] connection " << connection
                << " did not hear the default change; the test runs on a new one\n";
      const std::string address = server_->address();
      server_.reset();
      server_.emplace(address);
    }
  }

  // Whether the process's connection has read the server after every change
  // made before now. A device is added and taken away again: the server tells
  // a connection of its changes in the order they happened, and the client
  // reads the server's defaults afresh at each, so once the connection has
  // seen the device come and go, a default changed before it shows, unless
  // the connection is deaf to the defaults. (A wait for the default alone
  // could only guess how long a loaded server takes.)
  bool caught_up() {
    static int markers = 0;
    const std::string name = "path_marker" + std::to_string(++markers);
    Modules marker;
    if (!marker.load({"module-null-sink", "sink_name=" + name})) return false;
    const auto listed = [&](bool want) {
      return eventually(
          [&] {
            auto st = server_->client().state();
            return st && (st->sink(name) != nullptr) == want;
          },
          std::chrono::seconds(60));
    };
    if (!listed(true)) return false;
    marker.unload(0);
    return listed(false);
  }

  // Whether the virtual microphone carries the microphone's tone (the
  // stand-in sends it back as the translation) within a bounded wait. Right
  // after the start the tone has the whole path still to travel (the
  // microphone, the lane, the stand-in, the voice's output, the virtual
  // microphone), each stream starting on its own: on two cores under a load of
  // 30 that took more than 20 s, and the tone came a few seconds after such a
  // limit. The limit is a net against a hang, not a timing check.
  testing::AssertionResult virtual_mic_hears(double hz) {
    velmora::test::ProbeRecorder rec(sound_server::kMicSource);
    if (!rec.started()) return testing::AssertionFailure() << "the virtual microphone cannot be recorded";
    if (eventually([&] { return velmora::test::tone_present(rec.newest(16000), hz, 1000.0); },
                   std::chrono::seconds(60)))
      return testing::AssertionSuccess();
    velmora::test::ProbeRecorder sink(std::string(sound_server::kVoiceSink) + ".monitor");
    (void)eventually([&] { return sink.size() >= 16000; }, std::chrono::seconds(5));
    const auto newest = rec.newest(16000);
    // A recorder that got nothing at all (not even silence) never ran: its
    // stream's state on the server then tells why.
    return testing::AssertionFailure() << "the virtual microphone's newest second (" << newest.size() << " samples, "
                                       << rec.size() << " recorded in all) has the tone at "
                                       << velmora::test::tone_level(newest, hz)
                                       << "; the microphone lane has it: " << lane_has("out", hz)
                                       << "; the voice sink's monitor: "
                                       << velmora::test::tone_level(sink.newest(16000), hz) << "\nsources:\n"
                                       << probe_pactl({"list", "short", "sources"}) << "sinks:\n"
                                       << probe_pactl({"list", "short", "sinks"}) << "streams:\n"
                                       << probe_pactl({"list", "short", "sink-inputs"})
                                       << probe_pactl({"list", "short", "source-outputs"}) << "\nrecording streams:\n"
                                       << (rec.size() == 0 ? probe_pactl({"list", "source-outputs"}) : std::string("-"))
                                       << "\nmodules:\n"
                                       << probe_pactl({"list", "short", "modules"});
  }
  // Our modules on the server, by index.
  static std::vector<std::uint32_t> own_modules() {
    std::vector<std::uint32_t> out;
    for (const auto& m : sound_server::collect_own_modules(probe_pactl({"list", "short", "modules"})))
      out.push_back(m.index);
    return out;
  }
  // The same, without the virtual microphone's own module: the audio thread
  // makes that one again by itself when it finds it silent (a loaded PipeWire
  // now and then stops feeding it), under a new index.
  static std::vector<std::uint32_t> own_modules_but_the_mic() {
    const std::string listing = probe_pactl({"list", "short", "modules"});
    std::set<std::uint32_t> remaps;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
      if (line.find("module-remap-source") != std::string::npos)
        remaps.insert(static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10)));
    std::vector<std::uint32_t> out;
    for (const auto& m : sound_server::collect_own_modules(listing))
      if (!remaps.contains(m.index)) out.push_back(m.index);
    return out;
  }
  std::string warnings() { return engine_status_snapshot(*slot)["warnings"].dump(); }

  // Whether the lane's newest second carries the tone.
  bool lane_has(const std::string& lane, double hz) {
    return velmora::test::tone_present(audio->newest(lane, 16000), hz, 1000.0);
  }
  // Waits until the lane has sent `seconds` more audio than now.
  bool lane_moves_on(const std::string& lane, double seconds) {
    const std::size_t from = audio->size(lane);
    return eventually([&] { return audio->size(lane) >= from + static_cast<std::size_t>(seconds * 16000); },
                      std::chrono::seconds(20));
  }
  bool log_has(const std::string& part) { return log_text().find(part) != std::string::npos; }
  // The run's log so far, a line per record (shown when a test fails).
  std::string log_text() {
    std::string out;
    for (auto& e : app.events_named("vt://log")) out += e.payload.dump() + "\n";
    return out;
  }

  std::unique_ptr<velmora::test::PrivateSoundServer> own_;
  std::optional<velmora::test::UseSoundServer> server_;
  velmora::test::FakeTranslationServer server;
  std::shared_ptr<LaneAudio> audio = std::make_shared<LaneAudio>();
  Modules modules;
};

}  // namespace

// Users make the virtual microphone the system default for their call
// programs; the translation must go on hearing their real microphone.
TEST_P(SoundPath, VirtualMicrophoneMadeDefaultLeavesTheRealMicrophoneTranslated) {
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(lane_moves_on("out", 1.0));
  ASSERT_TRUE(eventually([&] { return lane_has("out", kMicHz); }, std::chrono::seconds(20)));

  probe_pactl({"set-default-source", sound_server::kMicSource});
  ASSERT_TRUE(eventually([&] { return log_has("um dispositivo virtual"); }, std::chrono::seconds(20)))
      << "the log says the capture stays on the real microphone:\n"
      << log_text() << "the server says " << probe_pactl({"info"}) << "\n"
      << server_diagnosis();
  // A whole second recorded after the change still carries the microphone.
  ASSERT_TRUE(lane_moves_on("out", 1.5));
  EXPECT_TRUE(lane_has("out", kMicHz));
  EXPECT_EQ(engine_status_snapshot(*slot)["micInUse"], "Path_Mic");
}

// The call lane records what the headphones play (the call), never the
// microphone: with the translation server silent and a tone on the
// microphone, the call lane carries only the call's own sound.
TEST_P(SoundPath, CallLaneCarriesTheCallNotTheMicrophone) {
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(eventually([&] { return lane_has("out", kMicHz); }, std::chrono::seconds(20)));
  ASSERT_TRUE(lane_moves_on("in", 1.5));
  EXPECT_FALSE(lane_has("in", kMicHz)) << "the call lane hears the microphone";

  // The call's sound in the headphones does reach it.
  TonePlayer call("path_phones", kCallHz);
  EXPECT_TRUE(eventually([&] { return lane_has("in", kCallHz); }, std::chrono::seconds(20)));
  EXPECT_FALSE(lane_has("in", kMicHz));
}

// Every stall of the voice's stream (the server finds its buffer empty: a
// hole in the virtual microphone) is counted in the status's underruns.
TEST_P(SoundPath, EveryUnderrunOfTheVoiceShowsInTheStatus) {
  // The stand-in sends the microphone's tone back as the translation, so the
  // virtual microphone tells when the voice's stream plays: pacat stopped
  // before its stream has started (a loaded machine takes a while to fill
  // its first buffer) leaves the server nothing to run short of.
  server.on_connection(keep_lane_audio(audio, true));
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
  // pacat's process, from the server's list of playing streams.
  auto pacat = [&] {
    const std::string list = probe_pactl({"list", "sink-inputs"});
    std::size_t at = 0;
    while ((at = list.find("Sink Input #", at)) != std::string::npos) {
      const std::size_t end = std::min(list.find("Sink Input #", at + 1), list.size());
      const std::string block = list.substr(at, end - at);
      at = end;
      const auto p = block.find("application.process.id = \"");
      if (block.find("Velmora cable") != std::string::npos && p != std::string::npos)
        return static_cast<pid_t>(std::atoi(block.c_str() + p + 26));
    }
    return pid_t{0};
  };
  pid_t child = 0;
  ASSERT_TRUE(eventually([&] { return (child = pacat()) > 0; }));
  const auto underruns = [&] { return engine_status_snapshot(*slot)["underruns"].get<std::uint64_t>(); };
  // Stalls of a quarter second, well past pacat's 40 ms; the writer keeps
  // pacat fed, so the stream plays again after each and the next one is a
  // hole of its own.
  constexpr int kStalls = 6;
  for (int i = 0; i < kStalls; ++i) {
    const std::uint64_t before = underruns();
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the hole's length
    ::kill(child, SIGCONT);
    ASSERT_TRUE(eventually([&] { return underruns() > before; }, std::chrono::seconds(10)))
        << "stall " << i + 1 << " of " << kStalls << " was not counted:\n"
        << log_text();
    // Playing again before the next stall.
    ASSERT_TRUE(lane_moves_on("out", 0.3));
  }
}

// The call's monitor (the default sink's: what the other side says) made the
// default source: the translation goes on hearing the microphone, never the
// call, which would go back into the call as the user's words.
TEST_P(SoundPath, TheCallsMonitorMadeTheDefaultSourceIsNotCaptured) {
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(eventually([&] { return lane_has("out", kMicHz); }, std::chrono::seconds(20)));

  TonePlayer call("path_phones", kCallHz);
  probe_pactl({"set-default-source", "path_phones.monitor"});
  // (A loaded PipeWire takes seconds to pass a new default on: a new
  // connection tells when it has.) PipeWire's PulseAudio server (0.3.65) may
  // send no event at all when the default source becomes a sink's monitor: a
  // device added and taken away makes the connection read the server again,
  // as the user's next change of a device would. The application then keeps
  // the real microphone either way.
  ASSERT_TRUE(eventually(
      [&] {
        if (sound_server::info_value(probe_pactl({"info"}), "Default Source:") == "path_phones.monitor") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return false;
      },
      std::chrono::seconds(60)))
      << "the server did not make the change; it says " << probe_pactl({"info"}) << "\n"
      << server_diagnosis();
  ASSERT_TRUE(caught_up()) << server_diagnosis();
  auto st = server_->client().state();
  const std::string seen = st ? st->default_source : st.error();
  ASSERT_EQ(seen, "path_phones.monitor") << "a new connection to the server says " << probe_pactl({"info"}) << "\n"
                                         << server_diagnosis();
  // A few passes of the audio thread after the change, recorded whole.
  ASSERT_TRUE(lane_moves_on("out", 2.0));
  EXPECT_FALSE(lane_has("out", kCallHz)) << "the microphone lane hears the call:\n" << log_text();
  EXPECT_TRUE(lane_has("out", kMicHz));
  EXPECT_EQ(engine_status_snapshot(*slot)["micInUse"], "Path_Mic");
}

// With the call's monitor as the only source there is no microphone: the
// start fails as the views' "Microphone unavailable" issue.
TEST_P(SoundPath, WithOnlyTheCallsMonitorThereIsNoMicrophone) {
  modules.unload(kPathMic);
  HiddenSource daemon_mic("test_mic");
  probe_pactl({"set-default-source", "path_phones.monitor"});
  // As above: a new connection tells when the server has made the change, and
  // a device added and taken away makes the process's connection read it
  // (PipeWire may send no event for a monitor made the default source).
  ASSERT_TRUE(eventually(
      [&] {
        if (sound_server::info_value(probe_pactl({"info"}), "Default Source:") == "path_phones.monitor") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return false;
      },
      std::chrono::seconds(60)))
      << "the server did not make the change; it says " << probe_pactl({"info"}) << "\n"
      << server_diagnosis();
  ASSERT_TRUE(caught_up()) << server_diagnosis();
  auto st = server_->client().state();
  ASSERT_TRUE(st.has_value()) << st.error();
  ASSERT_EQ(st->default_source, "path_phones.monitor") << server_diagnosis();
  for (const pulse::Device& d : st->sources)
    ASSERT_TRUE(!d.monitor_of.empty() || d.name == sound_server::kMicSource) << "a microphone is left: " << d.name;
  auto reply = start_translation(app);
  ASSERT_FALSE(reply.has_value()) << "translating with " << engine_status_snapshot(*slot)["micInUse"];
  EXPECT_EQ(reply.error(), "microfone: nenhum dispositivo de entrada no sistema");
  EXPECT_EQ(engine_status_snapshot(*slot)["errorCode"], "mic_unavailable");
}

// Two sessions of one user share the sound server: the second one quitting
// (its removal, as its exit or its crash clean-up runs it) leaves the devices
// the first translates into, the very same modules.
TEST_P(SoundPath, ASecondInstanceQuittingLeavesTheFirstsDevices) {
  server.on_connection(keep_lane_audio(audio, true));
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
  ASSERT_EQ(own_modules().size(), 4u);
  const auto before = own_modules_but_the_mic();
  ASSERT_EQ(before.size(), 3u);

  const char* dir = std::getenv("VELMORA_BINARY_DIR");
  const pid_t other =
      spawn_child({std::string(dir ? dir : ".") + "/src/velmora-translate", "--remove-virtual-devices"}, {})
          .value_or(-1);
  ASSERT_GT(other, 0);
  ASSERT_EQ(wait_child(other), 0);
  EXPECT_EQ(own_modules_but_the_mic(), before) << log_text();
  EXPECT_TRUE(eventually([&] { return own_modules().size() == 4; }, std::chrono::seconds(20))) << log_text();
  EXPECT_TRUE(virtual_mic_hears(kMicHz));
}

// "Velmora Speaker" (where a call plays for the call lane) unloaded while
// translating, which takes its loopback too: the status warns like for the
// other devices until they are made again.
TEST_P(SoundPath, AMissingSpeakerIsAWarningUntilItComesBack) {
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(eventually([&] { return own_modules().size() == 4; }, std::chrono::seconds(20))) << log_text();
  const std::string warning = "o Velmora Speaker ou o retorno dele para a sua saída sumiu do servidor de som";
  EXPECT_EQ(warnings().find(warning), std::string::npos) << warnings();
  std::istringstream listing(probe_pactl({"list", "short", "modules"}));
  for (std::string line; std::getline(listing, line);)
    if (line.find("sink_name=velmora_speaker") != std::string::npos)
      probe_pactl({"unload-module", line.substr(0, line.find('\t'))});
  EXPECT_TRUE(eventually([&] { return warnings().find(warning) != std::string::npos; }, std::chrono::seconds(20)))
      << warnings() << "\n"
      << log_text();
  EXPECT_EQ(engine_status_snapshot(*slot)["status"], "running");
  ASSERT_TRUE(sound_server::create_virtual_devices());
  EXPECT_TRUE(eventually([&] { return warnings().find(warning) == std::string::npos; }, std::chrono::seconds(20)))
      << warnings();
}

// The virtual microphone stops giving audio while the server still lists it
// (PipeWire under load does so now and then; here its source is suspended,
// which a recorder meets the same way): the translation makes it again, and
// recorders of it hear the voice once more.
TEST_P(SoundPath, AVirtualMicrophoneThatGoesSilentIsMadeAgain) {
  server.on_connection(keep_lane_audio(audio, true));
  TonePlayer mic("path_voice", kMicHz);
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
  probe_pactl({"suspend-source", sound_server::kMicSource, "1"});
  ASSERT_TRUE(eventually([&] { return log_has("Velmora Microphone refeito"); }, std::chrono::seconds(120)))
      << log_text() << server_diagnosis();
  EXPECT_TRUE(log_has("o Velmora Microphone parou de dar áudio")) << log_text();
  EXPECT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
}

namespace {

// The sound server's tools as a loaded machine runs them: each pactl takes a
// while before it even starts.
class SlowTools : public sound_server::SoundTools {
 public:
  explicit SlowTools(std::chrono::milliseconds delay) : delay_(delay) {}
  std::optional<std::string> run_pactl(const std::vector<std::string>& args) override {
    std::this_thread::sleep_for(delay_);
    return real_->run_pactl(args);
  }
  bool tool_runs(const std::string& name) override { return real_->tool_runs(name); }
  std::string instances_dir() override { return real_->instances_dir(); }

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<sound_server::SoundTools> real_ = sound_server::system_sound_tools();
};

}  // namespace

// A sound server that answers, but slowly (each of the dozen pactl runs of
// the virtual devices' check takes most of a second): the start keeps moving
// and is not given up, though it takes longer than the limit for a start that
// stands still, and the status says which step it is at meanwhile.
TEST_P(SoundPath, AStartOnASlowSoundServerIsNotGivenUpAndShowsItsStep) {
  constexpr auto kLimit = std::chrono::seconds(4);
  set_audio_start_limit(kLimit);
  sound_server::set_sound_tools(std::make_shared<SlowTools>(std::chrono::milliseconds(700)));
  std::optional<std::expected<ojson, std::string>> reply;
  std::atomic<bool> done{false};
  const auto began = std::chrono::steady_clock::now();
  std::thread start([&] {
    reply = start_translation(app);
    done = true;
  });
  std::set<std::string> shown;
  (void)eventually(
      [&] {
        const ojson now = engine_status_snapshot(*slot);
        for (const auto& w : now["warnings"]) shown.insert(w.get<std::string>());
        return done.load();
      },
      std::chrono::seconds(120));
  start.join();
  const auto took = std::chrono::steady_clock::now() - began;
  sound_server::set_sound_tools(nullptr);
  set_audio_start_limit(std::chrono::seconds(15));
  ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error() : "no reply") << "\n" << log_text();
  EXPECT_GT(took, kLimit) << "the server was not slow enough to show anything";
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& w) {
    return w.starts_with("iniciando o áudio (") && w.ends_with("): preparando o Velmora Microphone no servidor de som");
  })) << testing::PrintToString(shown);
  EXPECT_EQ(engine_status_snapshot(*slot)["cableInUse"], "Velmora Microphone");
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundPath, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });

// The sound server killed and started again on the same runtime folder while
// translating (a crash, an update, a restart of the user's services): the
// status says the voice does not reach the call while the server is away, our
// devices come back once, and the voice flows into the virtual microphone again.
class RestartedSoundPath : public SoundPath {
 protected:
  bool own_server() const override { return true; }
};

TEST_P(RestartedSoundPath, DevicesComeBackOnceAndTheVoiceFlowsAgain) {
  server.on_connection(keep_lane_audio(audio, true));
  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  {
    TonePlayer mic("path_voice", kMicHz);
    ASSERT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
    own_->kill_server();
  }
  // Modules of a server that is gone are nobody's to unload.
  modules.ids.clear();
  EXPECT_TRUE(eventually([&] { return warnings().find("a saída da voz traduzida não abriu") != std::string::npos; },
                         std::chrono::seconds(20)))
      << warnings() << "\n"
      << log_text();
  EXPECT_EQ(engine_status_snapshot(*slot)["cableInUse"], "");

  ASSERT_TRUE(own_->start()) << own_->error();
  load_user_devices();
  TonePlayer mic("path_voice", kMicHz);
  EXPECT_TRUE(eventually([&] { return own_modules().size() == 4; }, std::chrono::seconds(20))) << log_text();
  EXPECT_TRUE(virtual_mic_hears(kMicHz)) << log_text();
  // A few passes later still once each, and the status is whole again.
  ASSERT_TRUE(lane_moves_on("out", 1.5));
  EXPECT_EQ(own_modules().size(), 4u);
  EXPECT_TRUE(eventually([&] { return warnings().find("não abriu") == std::string::npos; })) << warnings();
  EXPECT_EQ(engine_status_snapshot(*slot)["cableInUse"], "Velmora Microphone");
  // The server's stand-in output while it had none of the user's ("Dummy
  // Output", auto_null) was never taken for the headphones.
  EXPECT_EQ(engine_status_snapshot(*slot)["phonesInUse"], "path_phones");
  EXPECT_EQ(log_text().find("Dummy Output"), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, RestartedSoundPath, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });

// The sound server stops answering (stopped, as a debugger or a frozen
// session stops it) while the translation starts at launch: the start is
// given up saying so, and tried again once the server answers.
class StoppedSoundPath : public SoundPath {
 protected:
  bool own_server() const override { return true; }
};

TEST_P(StoppedSoundPath, AStartTheServerLeftSaysSoAndTheStartAtLaunchTriesAgain) {
  set_audio_start_limit(std::chrono::seconds(3));
  own_->signal_server(SIGSTOP);
  std::thread launch([&] { start_at_launch(app); });
  const bool failed =
      eventually([&] { return log_has("não foi possível ligar ao abrir: "); }, std::chrono::seconds(60));
  const std::string status = engine_status_snapshot(*slot)["status"];
  own_->signal_server(SIGCONT);
  launch.join();
  set_audio_start_limit(std::chrono::seconds(15));
  ASSERT_TRUE(failed) << log_text();
  EXPECT_EQ(status, "error");
  EXPECT_TRUE(log_has("parou de responder")) << log_text();
  EXPECT_TRUE(log_has("o servidor de som voltou a responder; ligando de novo")) << log_text();
  EXPECT_TRUE(engine_running(*slot)) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedSoundPath, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });
