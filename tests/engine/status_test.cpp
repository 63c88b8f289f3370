/*
 * Checks the JSON that engine_status_snapshot builds from an engine slot, and the state events
 * sent when status or error changes. The snapshot tests fill a RunningEngine by hand, move it into
 * the slot under engine_mu, take the snapshot, then empty the slot under the same mutex. One of
 * them feeds the echo record through a real EchoStage instead of writing its numbers directly. The
 * event test reads back what the fixture's app recorded.
 */
#include "audio/processing/aec.hpp"
#include "engine_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;

TEST_F(EngineFixture, SnapshotWithoutEngineIsExact) {
  // The whole text is compared, so key order and number form count: 0.0 and 0 are different here.
  // A field added, moved or retyped in the snapshot must be changed in this literal too.
  EXPECT_EQ(engine_status_snapshot(*slot).dump(),
            R"({"status":"idle","error":"","errorCode":"","warnings":[],"wiring":[],"micLevel":0.0,)"
            R"("callLevel":0.0,"micRms":0.0,"micSilent":false,"micDb":-90.0,"micPeakDb":-90.0,"micClip":false,)"
            R"("micVoice":false,"alert":null,"micIssue":null,"defaultInput":"Mic A","defaultOutput":"Out B",)"
            R"("micInUse":"","phonesInUse":"","cableInUse":"","outBufferedS":0.0,"inBufferedS":0.0,)"
            R"("outSentS":0.0,"inSentS":0.0,"outMutedS":0.0,"inMutedS":0.0,"droppedFrames":0,"underruns":0,)"
            R"("pttEnabled":false,"pttActive":false,"heldS":0.0,"micMuted":false,"micMutedS":0.0,"room":"",)"
            R"("listeners":0,"sala":null,"passthrough":false,"echoCancel":false,"echoRemovedDb":0.0,)"
            R"("speakerEcho":false,"micQuality":null,"micPoor":false,"originalLowered":false,)"
            R"("sessions":{"out":null,"in":null,"room":null}})");
}

TEST_F(EngineFixture, SnapshotOfARunReadsItsRecords) {
  auto run = std::make_unique<RunningEngine>();
  run->out_stats = std::make_shared<audio::CaptureStats>();
  run->in_stats = std::make_shared<audio::CaptureStats>();
  run->mic_flags = std::make_shared<audio::CaptureFlags>();
  run->voice = audio::new_playback_queue();
  run->phones = audio::new_playback_queue();
  run->monitor = audio::new_playback_queue();
  run->meters = std::make_shared<audio::AudioStatus>();
  run->room_id = "abcdefghijkl";
  auto& o = *run->out_stats;
  // NaN here and infinity in window_peak_db must both come out as null, since JSON has no number
  // for either.
  o.peak = std::numeric_limits<float>::quiet_NaN();
  o.rms = 0.1f;
  o.window_rms_db = -20.5f;
  o.window_peak_db = std::numeric_limits<float>::infinity();
  o.window_clip = true;
  o.chunks_sent = 1234;
  o.chunks_dropped = 3;
  // Unlike the levels above, a NaN in this field is expected as 0.0, not null.
  o.echo->removed_db = std::numeric_limits<float>::quiet_NaN();
  o.echo->active = true;
  // Sits exactly on the limit: 5 s of echo out of 10 s is one half, which must already set
  // speakerEcho.
  o.echo->removed_s = 10.0f;
  o.echo->echo_s = 5.0f;
  run->in_stats->chunks_dropped = 4;
  run->voice->underruns = 2;
  run->monitor->underruns = 5;
  // 8000 samples queued for the phones must read as 0.5 s in inBufferedS, which means 16000
  // samples per second.
  std::vector<int16_t> samples(8000, 1);
  audio::append_samples(*run->phones, samples);
  run->meters->wiring.set({"mic -> out"});
  {
    std::lock_guard lock(slot->engine_mu);
    // The move leaves run null, so every record has to be filled before this point.
    slot->engine = std::move(run);
  }
  slot->listeners = 7;
  auto j = engine_status_snapshot(*slot);
  {
    std::lock_guard lock(slot->engine_mu);
    slot->engine.reset();
  }
  EXPECT_TRUE(j["micLevel"].is_null());
  EXPECT_EQ(j["micRms"].dump(), "0.1");
  EXPECT_EQ(j["micDb"].dump(), "-20.5");
  EXPECT_TRUE(j["micPeakDb"].is_null());
  EXPECT_EQ(j["micClip"], true);
  // A sent chunk counts as 20 ms, so 1234 chunks give about 24.68 s, compared as shortest float
  // text.
  EXPECT_EQ(j["outSentS"].dump(), f32_shortest(1234 * 0.02f));
  // Drops are summed over both lanes: 3 out plus 4 in.
  EXPECT_EQ(j["droppedFrames"], 7);
  // Underruns are summed over the queues: 2 from voice plus 5 from monitor, with phones left
  // untouched.
  EXPECT_EQ(j["underruns"], 7);
  EXPECT_EQ(j["inBufferedS"].dump(), "0.5");
  EXPECT_EQ(j["echoRemovedDb"].dump(), "0.0");
  EXPECT_EQ(j["echoCancel"], true);
  EXPECT_EQ(j["speakerEcho"], true);
  EXPECT_EQ(j["pttActive"], true) << "without push-to-talk the microphone counts as open";
  EXPECT_EQ(j["room"], "abcdefghijkl");
  EXPECT_EQ(j["listeners"], 7);
  EXPECT_EQ(j["wiring"], ojson::array({"mic -> out"}));
  EXPECT_EQ(j["defaultInput"], "") << "with an engine the names come from the audio thread";
  // The text stays valid JSON with the non-finite values.
  EXPECT_TRUE(ojson::accept(j.dump()));
}

TEST_F(EngineFixture, StatusChangeClearsErrorTexts) {
  set_engine_error(*slot, "sem microfone", "mic_unavailable");
  set_engine_status(*slot, EngineStatusCode::Running);
  auto states = app.events_named("vt://state");
  // ASSERT stops the test here on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].payload["error"], "sem microfone");
  EXPECT_EQ(states[0].payload["errorCode"], "mic_unavailable");
  EXPECT_EQ(states[1].payload["status"], "running");
  EXPECT_EQ(states[1].payload["error"], "");
  EXPECT_EQ(states[1].payload["errorCode"], "");
  set_engine_status(*slot, EngineStatusCode::Idle);
}

// "speakerEcho" as the real echo canceller fills the out lane's echo record: the
// headphones' voice kept coming back into the microphone for at least half of
// the time it could have.
TEST_F(EngineFixture, SpeakerEchoFollowsTheRealCanceller) {
  struct Case {
    const char* name;
    int leak_s;  // the played voice leaks into the microphone for this long, of 20 s played
    bool speaker_echo;
  } cases[] = {
      {"voice comes back all along", 20, true},
      {"voice came back for a while only", 8, false},
  };
  for (const auto& c : cases) {
    auto run = std::make_unique<RunningEngine>();
    run->out_stats = std::make_shared<audio::CaptureStats>();
    // The stage is given the echo record of out_stats, so what it measures is what the snapshot
    // later reads.
    audio::EchoStage stage(16000, run->out_stats->echo);
    // The fixed seed is set again for each case, so both play the same noise and differ only in
    // how long it leaks.
    std::mt19937 rng(7);
    std::normal_distribution<double> nd(0.0, 3000.0);
    const std::size_t delay = 640;  // 40 ms
    std::vector<int16_t> played, out;
    // 2000 frames of 160 samples at 16 kHz are 10 ms each, 20 s in all.
    for (int f = 0; f < 2000; ++f) {
      std::vector<int16_t> ref(160), mic(160, 0);
      for (auto& v : ref) v = static_cast<int16_t>(std::clamp(nd(rng), -32000.0, 32000.0));
      played.insert(played.end(), ref.begin(), ref.end());
      // 100 frames make a second: with leak_s 8, frames 0 to 799 carry echo and the rest are
      // silent, 8 of 20 s, below half.
      if (f < c.leak_s * 100)
        for (std::size_t i = 0; i < 160; ++i) {
          std::size_t at = static_cast<std::size_t>(f) * 160 + i;
          // The microphone hears only the played signal, 640 samples late at 0.3 of its level. The
          // first four frames stay silent because nothing was played that early.
          if (at >= delay) mic[i] = static_cast<int16_t>(std::lround(0.3 * played[at - delay]));
        }
      out.clear();
      stage.process(ref, mic, out);
    }
    const auto& echo = *run->out_stats->echo;
    RecordProperty(std::string("echo_s ") + c.name, std::to_string(echo.echo_s.load()));
    RecordProperty(std::string("removed_s ") + c.name, std::to_string(echo.removed_s.load()));
    {
      std::lock_guard lock(slot->engine_mu);
      slot->engine = std::move(run);
    }
    auto j = engine_status_snapshot(*slot);
    {
      std::lock_guard lock(slot->engine_mu);
      slot->engine.reset();
    }
    EXPECT_EQ(j["echoCancel"], true) << c.name;
    EXPECT_EQ(j["speakerEcho"], c.speaker_echo)
        << c.name << ": echo " << echo.echo_s.load() << " s, removed " << echo.removed_s.load() << " s";
  }
}
