/*
 * Drives the engine through whole starts and stops against the fixture's scripted audio thread,
 * and checks what a caller, a view and the next run can see afterwards. Tests set up the stored
 * settings, the shared script or the engine links first, since a start reads them, then compare
 * the reply, the state snapshot and the emitted events. The slot's generation counter shows
 * whether a new run was built, and late_stops shows when the part of a stop that goes on after the
 * reply has finished. Settings such as the audio start limit and the stop stamp outlive a single
 * run, so tests that change them write the value they need.
 */
#include "engine_fixture.hpp"
#include "audio/stream/playback.hpp"
#include "storage/settings/runtime.hpp"
#include "velmora/build_config.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <set>
#include <thread>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;

// Each row changes freshly loaded settings and launches directly, so nothing is stored and no row
// sees another's change. A row with an error text must be refused before a run is built; a row
// without one must reach "running" and is stopped again.
TEST_F(EngineFixture, StartChecksAndTheirMessages) {
  const std::string url_error = "informe a URL do servidor em Ajustes (ex.: wss://<pod>-8010.proxy.runpod.net/ws)";
  const std::string dir_error = "ative pelo menos uma direção (o que eu falo / o que eles falam)";
  struct Case {
    const char* name;
    // Applied to a copy of the stored settings, whose server address is valid and whose directions
    // are on, so a row names only what it breaks.
    std::function<void(Settings&)> change;
    bool ticket;
    std::string error;  // empty: starts
  };
  std::vector<Case> cases = {
      {"placeholder url", [](Settings& s) { s.serverUrl = "wss://<pod>-8010.x/ws"; }, false, url_error},
      {"empty url", [](Settings& s) { s.serverUrl = ""; }, false, url_error},
      {"placeholder url with a ticket", [](Settings& s) { s.serverUrl = "wss://<pod>-8010.x/ws"; }, true, ""},
      {"no direction",
       [](Settings& s) {
         s.translateOut = false;
         s.translateIn = false;
       },
       false, dir_error},
      {"original voice needs no direction",
       [](Settings& s) {
         s.voiceMode = "original";
         s.translateOut = false;
         s.translateIn = false;
         s.serverUrl = "";
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = stored();
    c.change(s);
    std::optional<TicketParams> t;
    // With ticket parameters the placeholder address is accepted, which is why the same URL fails
    // in the first row and starts in the third.
    if (c.ticket) t = TicketParams{"https://web.test", "", [] { return std::string("tok"); }, true};
    // Drops the events of the previous case, so that the check for no state event in a refused
    // case looks at this launch alone.
    app.clear();
    auto before = slot->generation.load();
    auto r = launch_engine(slot, s, t);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(status(), "running");
      stop_engine(app);
      ASSERT_TRUE(wait_status("idle"));
      // The stop's own "idle" event goes out after the status changes: let it
      // land before the next case looks for events.
      ASSERT_TRUE(eventually([&] { return slot->late_stops.load() == 0; }));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(slot->generation.load(), before) << "a refused start changes nothing";
      EXPECT_TRUE(app.events_named("vt://state").empty());
    }
  }
}

// The second start succeeds without doing anything: it returns the same room and builds no new
// generation. The views get no further event either, so the list stays at "starting" and
// "running".
TEST_F(EngineFixture, StartRunsAndASecondStartChangesNothing) {
  auto r = start_translation(app);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["status"], "running");
  EXPECT_EQ((*r)["room"].get<std::string>().size(), 12u);
  EXPECT_EQ(state_statuses(), (std::vector<std::string>{"starting", "running"}));
  auto gen = slot->generation.load();
  auto again = start_translation(app);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["status"], "running");
  EXPECT_EQ((*again)["room"], (*r)["room"]);
  EXPECT_EQ(slot->generation.load(), gen);
  EXPECT_EQ(state_statuses().size(), 2u);
}

// Four threads race to start one slot. Every caller must get success, including those that find a
// start already under way, while the generation stays at 1 because only one of them builds a run.
TEST_F(EngineFixture, OverlappingStartsLeaveOneOwnedRun) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (start_engine(app)) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(slot->generation.load(), 1u) << "only one run was built";
  EXPECT_EQ(status(), "running");
}

// Covers a device failure reported by the audio thread and a thread that ends without reporting.
// Both must return the text to the caller, leave it in the snapshot and own no engine afterwards.
// Only the Microphone kind yields the code "mic_unavailable"; the other rows have an empty code.
TEST_F(EngineFixture, FailedAudioStartEndsTheRunWithError) {
  struct Case {
    const char* name;
    std::optional<audio::AudioStartError> fail;
    bool silent;
    std::string error, code;
  };
  using Kind = audio::AudioStartError::Kind;
  std::vector<Case> cases = {
      {"no microphone", {{Kind::Microphone, "sem microfone"}}, false, "sem microfone", "mic_unavailable"},
      {"microphone busy", {{Kind::Microphone, "microfone ocupado"}}, false, "microfone ocupado", "mic_unavailable"},
      {"other failure", {{Kind::Other, "saída indisponível"}}, false, "saída indisponível", ""},
      // The kind decides, not the text: the virtual microphone is where the voice goes.
      {"virtual microphone",
       {{Kind::Other, "microfone virtual: sem módulo"}},
       false,
       "microfone virtual: sem módulo",
       ""},
      {"no report", std::nullopt, true, "a thread de áudio terminou sem responder", ""},
  };
  Settings s = stored();
  // Push-to-talk is switched on so that the last check of each case means something: without it
  // there would be no push-to-talk state for a failed start to clear.
  s.activation = "ptt";
  store(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted thread reads the shared script when it runs, so both fields are set again for
    // each case. A silent left over from an earlier row would win over fail, as it is tested
    // first.
    script->fail = c.fail;
    script->silent = c.silent;
    auto r = start_translation(app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    auto snap = get_state(app);
    EXPECT_EQ(snap["status"], "error");
    EXPECT_EQ(snap["error"], c.error);
    EXPECT_EQ(snap["errorCode"], c.code);
    EXPECT_FALSE(engine_running(*slot));
    EXPECT_EQ(current_ptt_state(), nullptr) << "the push-to-talk slot is cleared";
  }
}

// The reply to a stop comes before the audio thread has ended: the engine is already out of the
// slot, yet the status is "stopping" until the late stop finishes. The linger flag holds that
// moment open so it can be observed.
TEST_F(EngineFixture, StopReportsStoppingThenIdle) {
  script->linger = runtime::new_flag();  // the reply is taken before the audio thread has ended
  ASSERT_TRUE(start_translation(app).has_value());
  app.clear();
  auto before = unix_now_secs();
  auto reply = stop_translation(app);
  EXPECT_EQ(reply["status"], "stopping");
  EXPECT_FALSE(engine_running(*slot));
  script->linger->set();
  ASSERT_TRUE(wait_status("idle"));
  // The "idle" event goes out after the status has changed, so waiting for the status alone could
  // read the event list too early.
  ASSERT_TRUE(eventually([&] { return slot->late_stops.load() == 0; }));
  EXPECT_EQ(state_statuses(), (std::vector<std::string>{"stopping", "idle"}));
  EXPECT_GE(stop_stamp().load(), before);

  // A stop of nothing changes nothing, not even the stamp.
  stop_stamp() = 5;
  app.clear();
  EXPECT_EQ(stop_translation(app)["status"], "idle");
  EXPECT_TRUE(app.events_named("vt://state").empty());
  EXPECT_EQ(stop_stamp().load(), 5u);
}

TEST_F(EngineFixture, StopWhileStartingEndsTheRunOnceItIsUp) {
  // The devices take a while to open; the user stops meanwhile (hangs up a call
  // whose room is still being joined). The stop must not be lost.
  auto hold = runtime::new_flag();
  script->hold = hold;
  std::expected<void, std::string> started;
  std::thread starter([&] { started = start_engine(app); });
  ASSERT_TRUE(wait_status("starting"));
  // The reply still says "starting": a stop that finds no finished run is remembered and carried
  // out when the run is up. The start itself therefore reports success below, and only then does
  // the status go to "idle".
  EXPECT_EQ(stop_translation(app)["status"], "starting");
  script->hold = nullptr;
  hold->set();
  starter.join();
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(wait_status("idle"));
  EXPECT_FALSE(engine_running(*slot));
  // The status is set before its event goes out.
  EXPECT_TRUE(eventually([&] {
    auto seen = state_statuses();
    return !seen.empty() && seen.back() == "idle";
  })) << testing::PrintToString(state_statuses());

  // A stop asked before a start does not undo that start.
  EXPECT_EQ(stop_translation(app)["status"], "idle");
  ASSERT_TRUE(start_translation(app).has_value());
  EXPECT_EQ(status(), "running");
}

// Plants the pending error by hand, as a fatal server end would, and checks that the stop ends in
// "error" with it instead of "idle".
TEST_F(EngineFixture, PendingFatalErrorBecomesTheFinalStatus) {
  ASSERT_TRUE(start_translation(app).has_value());
  {
    std::lock_guard lock(slot->pending_mu);
    // The first text is what the user is shown, the second the code; they come out of the snapshot
    // as error and errorCode. The slot's pending_mu guards the pair.
    slot->pending_error = std::make_pair(std::string("no_server: nenhum servidor"), std::string("no_server"));
  }
  stop_engine(app);
  ASSERT_TRUE(wait_status("error"));
  auto snap = get_state(app);
  EXPECT_EQ(snap["error"], "no_server: nenhum servidor");
  EXPECT_EQ(snap["errorCode"], "no_server");
}

// Two runs overlap here: the first has been stopped but its audio thread lingers, while the second
// is already running. The end of the first must not write "idle" over the status of the second.
TEST_F(EngineFixture, LateStopLeavesANewerRunAlone) {
  script->linger = runtime::new_flag();  // the old audio thread ends only once the new run is up
  ASSERT_TRUE(start_translation(app).has_value());
  stop_engine(app);
  auto r = start_translation(app);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(slot->generation.load(), 2u);
  // The old run's late stop ends after the new start and must keep "running".
  EXPECT_EQ(slot->late_stops.load(), 1);
  // Both runs share this script, so the flag also covers the second run: once set, its later stop
  // will not linger either.
  script->linger->set();
  ASSERT_TRUE(eventually([&] { return slot->late_stops.load() == 0; }));
  EXPECT_EQ(status(), "running");
  auto states = state_statuses();
  EXPECT_EQ(states.back(), "running");
}

// Follows the push-to-talk state from the stored settings through a run: cleaned up at the start,
// reflected in the snapshot, and withdrawn by the stop.
TEST_F(EngineFixture, PushToTalkStateFollowsTheRun) {
  Settings s = stored();
  s.activation = "ptt";
  s.pttKeys = {" Ctrl ", "", "k"};
  s.pttReleaseMs = 5000;
  s.pttMode = "Toggle";
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  auto st = current_ptt_state();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->chord, (std::vector<std::string>{"Ctrl", "k"}));
  // The stored 5000 ms come out as 3.0 s, so the release delay is capped at three seconds.
  EXPECT_DOUBLE_EQ(st->release_delay_s, 3.0);
  EXPECT_FALSE(st->toggle) << "only the exact text toggle switches modes";
  EXPECT_TRUE(st->capture->ptt_enabled.load());
  auto snap = get_state(app);
  EXPECT_EQ(snap["pttEnabled"], true);
  EXPECT_EQ(snap["pttActive"], false);
  // The deadline is in milliseconds of Unix time, and push-to-talk counts as active while it lies
  // ahead. A minute from now is active; the value 1 set below is long past, so it reads as
  // released.
  st->capture->ptt_release_deadline_ms = unix_now_secs() * 1000 + 60000;
  EXPECT_EQ(get_state(app)["pttActive"], true);
  st->capture->ptt_release_deadline_ms = 1;
  EXPECT_EQ(get_state(app)["pttActive"], false);
  // Keeps the capture flags alive by themselves, so that they can still be read once the run and
  // its push-to-talk state are gone.
  auto flags = st->capture;
  st.reset();
  stop_engine(app);
  EXPECT_EQ(current_ptt_state(), nullptr);
  ASSERT_TRUE(wait_status("idle"));
  EXPECT_FALSE(flags->ptt_enabled.load()) << "the microphone goes back to plain capture";

  s.pttKeys = {};
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  EXPECT_EQ(current_ptt_state(), nullptr) << "no keys, no push-to-talk";
}

// Named keys are translated, a single capital letter becomes lower case, and the order of the
// chord is kept. Matching is by exact spelling: "Ctrl" becomes CTRL, but "ctrl" passes through
// unchanged, as do "F5", "7" and "é".
TEST(PushToTalk, PortalTriggerTexts) {
  struct Case {
    std::vector<std::string> chord;
    std::string trigger;
  };
  std::vector<Case> cases = {
      {{"Ctrl", "Alt"}, "CTRL+ALT"},
      {{"Ctrl", "K"}, "CTRL+k"},
      {{"F5"}, "F5"},
      {{"Win", "Esc", "Shift", "Space", "Enter"}, "LOGO+Escape+SHIFT+space+Return"},
      {{"PageUp", "PageDown", "CapsLock", "Backspace", "ctrl"}, "Prior+Next+Caps_Lock+BackSpace+ctrl"},
      {{"7", "é"}, "7+é"},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.chord), c.trigger);
}

// In the original voice mode no lane to the server is involved: what the microphone sends must
// arrive in the voice queue as it is. The test plays the microphone by keeping a copy of the
// lane's sender.
TEST_F(EngineFixture, OriginalVoiceModePumpsTheMicrophoneIntoTheVoice) {
  Settings s = stored();
  s.voiceMode = "original";
  store(s);
  std::optional<audio::LaneSender> mic;
  // Runs on the audio thread, before it reports success. The start returns only after that report,
  // so the test can read mic afterwards without a lock.
  script->on_start = [&](audio::AudioThreadConfig& a) {
    ASSERT_TRUE(a.mic_lane.has_value());
    EXPECT_EQ(a.mic_lane->gate_queue, nullptr);
    EXPECT_FALSE(a.call_lane.has_value());
    mic = a.mic_lane->lane;
  };
  ASSERT_TRUE(start_translation(app).has_value());
  auto snap = get_state(app);
  EXPECT_EQ(snap["passthrough"], true);
  EXPECT_EQ(snap["room"], "");
  ASSERT_TRUE(mic.has_value());
  audio::AudioChunk chunk(320, 100);
  EXPECT_EQ(audio::send_audio_chunk(*mic, chunk), audio::SendResult::Sent);
  audio::QueuePtr voice;
  {
    std::lock_guard lock(slot->engine_mu);
    // The engine pointer in the slot may only be followed under engine_mu. Copying the queue's
    // pointer out lets the test poll the queue without holding that lock.
    voice = slot->engine->voice;
  }
  // The pump runs on its own, so the samples arrive some time after the send. The wait is bounded:
  // 1000 turns of 2 ms, at least two seconds, before the check below decides.
  for (int i = 0; i < 1000 && audio::queued_samples(*voice) < 320; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(audio::queued_samples(*voice), 320u);
  mic.reset();
}

// Changes how the original is heard while the run goes on, and checks the live queue, the slot's
// bed level and the reply together. No restart is involved: the same phones queue is used
// throughout.
TEST_F(EngineFixture, OriginalModeAppliedLiveToAOneToOneRun) {
  ASSERT_TRUE(start_translation(app).has_value());
  audio::QueuePtr phones;
  {
    std::lock_guard lock(slot->engine_mu);
    phones = slot->engine->phones;
  }
  std::vector<int16_t> samples(1600, 5);
  // Gives the queue something to lose: hearing the original must both block the translated audio
  // and throw away the samples already waiting, not just refuse new ones.
  audio::append_samples(*phones, samples);

  auto r = set_original_mode(app, true, false, std::nullopt);
  ASSERT_TRUE(r.has_value());
  // The reply keeps two numbers apart: originalBedLevel is the stored setting, still 0.25, while
  // level is what applies now, 1.0 because the original is heard in full.
  EXPECT_EQ(r->dump(), R"({"hearOriginal":true,"originalBed":false,"originalBedLevel":0.25,"level":1.0})");
  EXPECT_TRUE(phones->blocked.load());
  EXPECT_EQ(audio::queued_samples(*phones), 0u);
  EXPECT_FLOAT_EQ(slot->original_bed_level.load(), 1.0f);
  EXPECT_EQ(app.events_named("vt://settings").size(), 1u);

  r = set_original_mode(app, false, true, 0.6f);
  ASSERT_TRUE(r.has_value());
  // The requested 0.6 is limited to 0.5, and with the bed on that stored level is also the one in
  // effect.
  EXPECT_EQ(r->dump(), R"({"hearOriginal":false,"originalBed":true,"originalBedLevel":0.5,"level":0.5})");
  EXPECT_FALSE(phones->blocked.load());
  EXPECT_FLOAT_EQ(slot->original_bed_level.load(), 0.5f);
  EXPECT_EQ(get_original_mode(app)["level"].dump(), "0.5");

  // Without a level the stored one is kept.
  r = set_original_mode(app, false, true, std::nullopt);
  EXPECT_EQ((*r)["originalBedLevel"].dump(), "0.5");
}

// Decides by token and environment whether a lane gets a ticket. A spy in place of the lane
// spawner records what each start hands over, so no server is contacted.
TEST_F(EngineFixture, TicketModeFollowsTheRuntimeAndTheEnvironment) {
  auto rt_state = make_runtime_state();
  app.states().manage<Runtime>(rt_state);
  std::optional<TicketParams> seen;
  bool lane_had_ticket = false;
  // Starts from the links in force, so the fixture's scripted audio thread and device names stay
  // in place and only the lane spawner is replaced.
  EngineLinks links = engine_links();
  links.spawn_lane = [&](std::shared_ptr<LaneSpec> lane) {
    lane_had_ticket = lane->ticket != nullptr;
    if (lane->ticket) {
      // Copies the ticket's fields out of the lane, so they can be checked after the lane
      // specification is gone.
      seen = TicketParams{lane->ticket->base_url, lane->ticket->purpose, lane->ticket->token, lane->ticket->legal_gate};
    }
    return runtime::Task();
  };
  set_engine_links(links);
  // Surrounding blanks and trailing slashes must be dropped while the path stays, which gives the
  // base address ending in "/app" that the rows expect.
  velmora::test::ScopedEnv web("VELMORA_WEB_URL", "  http://127.0.0.1:8/app//  ");

  struct Case {
    const char* name;
    RuntimeOverride ov;
    const char* force;
    const char* server;
    bool ticket;
  };
  std::vector<Case> cases = {
      {"no runtime yet", {}, nullptr, nullptr, false},
      {"signed in", {"", " tok ", "", true, ""}, nullptr, nullptr, true},
      {"demo token", {"", "stub-value", "", true, ""}, nullptr, nullptr, false},
      {"forced by an empty VT_FORCE_ENV", {"", "tok", "", true, ""}, "", nullptr, false},
      {"blank VT_SERVER_URL does not count", {"", "tok", "", true, ""}, nullptr, "   ", true},
      {"VT_SERVER_URL set", {"", "tok", "", true, ""}, nullptr, "ws://127.0.0.1:9/ws", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer leaves the variable unset, whereas an empty string sets it to nothing. The
    // rows rely on the difference: VT_FORCE_ENV counts even when empty, VT_SERVER_URL only when it
    // holds more than blanks.
    velmora::test::ScopedEnv f("VT_FORCE_ENV", c.force);
    velmora::test::ScopedEnv sv("VT_SERVER_URL", c.server);
    rt_state->set(c.ov);
    seen.reset();
    lane_had_ticket = false;
    ASSERT_TRUE(start_engine(app).has_value());
    EXPECT_EQ(lane_had_ticket, c.ticket);
    if (c.ticket) {
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->base_url, "http://127.0.0.1:8/app");
      EXPECT_EQ(seen->token(), "tok");
    }
    stop_engine(app);
    ASSERT_TRUE(wait_status("idle"));
  }

  // The legal gate: closed within 31 s of a stop, open after.
  rt_state->set({"", "tok", "", true, ""});
  for (auto [ago, gate] : {std::pair{30, false}, std::pair{31, true}}) {
    // Backdates the last stop instead of waiting. It is written again in each turn because the
    // stop at the end of the previous turn may have stamped the current time.
    stop_stamp() = unix_now_secs() - ago;
    ASSERT_TRUE(start_engine(app).has_value());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->legal_gate, gate) << ago;
    stop_engine(app);
    ASSERT_TRUE(wait_status("idle"));
  }
}

TEST(WebBaseUrl, TrimmedOrNone) {
  {
    velmora::test::ScopedEnv web("VELMORA_WEB_URL", " https://a.test// ");
    EXPECT_EQ(web_base_url(), "https://a.test");
  }
  // A build with its own web address may fall back to it, so the empty result expected below holds
  // only for builds without one.
  if (*buildcfg::kWebUrl) return;
  // A build without a web address invents none: the tickets' requests say what is missing.
  for (const char* v : {"HTTPS://a.test", "ftp://a.test", "htt", ""}) {
    velmora::test::ScopedEnv web("VELMORA_WEB_URL", v);
    EXPECT_EQ(web_base_url(), "") << v;
  }
}

// Two runs with different chords: the push-to-talk state follows the second one, but the key
// source is not started again for it.
TEST_F(EngineFixture, KeySourceStartsOnceWithTheFirstTrigger) {
  std::vector<std::string> triggers;
  EngineLinks links = engine_links();
  links.host.spawn_hotkey_thread = [&](const std::string& t) { triggers.push_back(t); };
  set_engine_links(links);
  Settings s = stored();
  s.activation = "ptt";
  // Keys as a hand-edited settings file may hold them: the trigger is made of
  // the chord (trimmed, blanks dropped).
  s.pttKeys = {" Ctrl ", "", "K\t"};
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  stop_engine(app);
  ASSERT_TRUE(wait_status("idle"));
  s.pttKeys = {"Alt"};
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  ASSERT_NE(current_ptt_state(), nullptr);
  EXPECT_EQ(current_ptt_state()->chord, std::vector<std::string>{"Alt"});
  // The key source is started once per process: a repeated run of this
  // program finds it started already.
  EXPECT_LE(triggers.size(), 1u);
  if (::testing::GTEST_FLAG(repeat) == 1) {
    // The stored keys trim to "Ctrl" and "K", the blank one is dropped, and the pair becomes
    // "CTRL+k". The "Alt" of the second run must not appear.
    EXPECT_EQ(triggers, std::vector<std::string>{"CTRL+k"});
  }
}

// Launches with a join plan instead of the ordinary one-to-one setup. The plan's build function
// supplies the microphone feed, queues, status and stop hook, and the test checks which of them
// the engine uses for a participant and for a listener.
TEST_F(EngineFixture, RoomRunsAreBuiltByTheRoomSide) {
  std::vector<std::string> lanes;
  EngineLinks links = engine_links();
  links.spawn_lane = [&](std::shared_ptr<LaneSpec> lane) {
    lanes.push_back(lane->name);
    return runtime::Task();
  };
  set_engine_links(links);
  // Three states are needed: empty means that no audio thread has started, false that one started
  // without a microphone lane, true that it had one.
  std::optional<bool> fed_mic;
  script->on_start = [&](audio::AudioThreadConfig& a) { fed_mic = a.mic_lane.has_value(); };

  auto stopped = std::make_shared<std::atomic<int>>(0);
  auto plan = [&](bool participant) {
    RoomJoinPlan p;
    p.participant = participant;
    p.build = [stopped, participant](RoomRequest& req) {
      RoomParts parts;
      if (participant) {
        // The two ends of one channel go to different places: the sender to the microphone
        // capture, the receiver to the outgoing lane.
        auto [tx, rx] = audio::lane_channel();
        parts.mic_feed = audio::LaneCapture{{}, std::move(tx), req.mic_flags, req.out_stats, req.voice};
        parts.out_lane_input = std::move(rx);
      }
      auto q = audio::new_playback_queue();
      // Gives the room's queue a count that can be recognised: the snapshot below must report
      // these 2 underruns, which shows that track queues are included in its total.
      q->underruns = 2;
      parts.track_queues.push_back(q);
      parts.room_status = [] { return ojson{{"room", "abc-defg-hij"}}; };
      parts.on_stop = [stopped] { ++*stopped; };
      return parts;
    };
    return p;
  };

  // A refused join changes nothing.
  RoomJoinPlan bad = plan(true);
  bad.invalid = "invalid_room";
  auto r = launch_engine(slot, stored(), std::nullopt, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid_room");
  EXPECT_EQ(slot->generation.load(), 0u);

  ASSERT_TRUE(launch_engine(slot, stored(), std::nullopt, plan(true)).has_value());
  EXPECT_EQ(lanes, std::vector<std::string>{"out"}) << "no in lane in a room";
  EXPECT_EQ(fed_mic, true);
  auto snap = get_state(app);
  EXPECT_EQ(snap["sala"].dump(), R"({"room":"abc-defg-hij"})");
  EXPECT_EQ(snap["room"], "");
  EXPECT_EQ(snap["underruns"], 2);
  {
    std::lock_guard lock(slot->signature_mu);
    EXPECT_EQ(slot->config_signature, "") << "rooms are never restarted by the hello check";
  }
  stop_engine(app);
  // Checked straight after the stop with no wait, so the room's stop hook has to run before
  // stop_engine returns, not in the late stop.
  EXPECT_EQ(stopped->load(), 1);
  ASSERT_TRUE(wait_status("idle"));

  // A listener sends nothing: no lane of its own, no microphone.
  lanes.clear();
  fed_mic.reset();
  ASSERT_TRUE(launch_engine(slot, stored(), std::nullopt, plan(false)).has_value());
  EXPECT_TRUE(lanes.empty());
  EXPECT_EQ(fed_mic, false);
}

// Simulates a device open that never returns. The start must give up after the limit, leave an
// error and no engine, and let the next start through although the first audio thread is still
// blocked.
TEST_F(EngineFixture, HungDeviceOpenEndsTheStartInErrorAndFreesLaterStarts) {
  set_audio_start_limit(300ms);
  auto hold = runtime::new_flag();
  script->hold = hold;
  auto r = start_translation(app);
  script->hold = nullptr;  // the hung thread took its flag already
  // The next start has the usual limit: on a loaded machine its own steps may
  // take longer than the short one.
  set_audio_start_limit(15s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "o servidor de som parou de responder: nada em 0.3 s");
  EXPECT_EQ(status(), "error");
  EXPECT_FALSE(engine_running(*slot));
  // The next start is not held up by the thread that still hangs.
  ASSERT_TRUE(start_translation(app).has_value());
  EXPECT_EQ(status(), "running");
  hold->set();  // its device open returns; that thread ends by itself
}

// A start that keeps moving is not given up, however much longer than the
// limit it takes (a loaded sound server answers slowly), and the status says
// which step it is at meanwhile; one that stops moving is given up with that
// step named.
TEST_F(EngineFixture, AStartIsGivenUpOnlyWhenItStopsMoving) {
  // Steps a tenth of the limit apart, for two and a half limits: a loaded
  // machine may hold the thread between two of them, but not for 3 s.
  set_audio_start_limit(3s);
  // Shared, and captured by value below, because an audio thread whose start was given up can
  // still be using them after this test has moved on.
  auto hang = std::make_shared<std::atomic<bool>>(false);
  auto release = runtime::new_flag();
  script->on_start = [hang, release](audio::AudioThreadConfig& c) {
    for (int i = 0; i < 25; ++i) {
      // Each begin counts as movement and restarts the limit. The 25 steps of 300 ms take about
      // 7.5 s in all, well over the 3 s limit, but no single gap comes near it: 20 steps (6 s) are
      // "preparando", the last 5 "abrindo".
      c.progress->begin(i < 20 ? "preparando" : "abrindo");
      std::this_thread::sleep_for(300ms);
    }
    if (hang->load()) release->wait();  // nothing moves past the limit
  };
  std::optional<std::expected<ojson, std::string>> reply;
  std::thread start([&] { reply = start_translation(app); });
  std::set<std::string> shown;
  // Collects the warnings while the other thread is still starting, because they are gone once the
  // run is up. It ends as soon as the second step's name has been shown.
  EXPECT_TRUE(eventually([&] {
    const ojson now = engine_status_snapshot(*slot);
    for (const auto& w : now["warnings"]) shown.insert(w.get<std::string>());
    return std::any_of(shown.begin(), shown.end(), [](const std::string& w) { return w.ends_with("): abrindo"); });
  }));
  start.join();
  ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error() : "no reply");
  EXPECT_EQ(status(), "running");
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                          [](const std::string& w) { return w.starts_with("iniciando o áudio ("); }));
  EXPECT_TRUE(engine_status_snapshot(*slot)["warnings"].empty()) << "the run's own warnings once it runs";
  stop_engine(app);
  ASSERT_TRUE(wait_status("idle"));

  // The second start goes through the same moving steps and then blocks, so the limit runs out
  // counting from the last "abrindo", and the error names that step.
  hang->store(true);
  auto r = start_translation(app);
  // Lets the abandoned audio thread finish; the start has already returned its error by now.
  release->set();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "o servidor de som parou de responder (abrindo: nada em 3 s)");
  set_audio_start_limit(15s);
}

// Reads the statistics line that a stop writes to the log. Queued and played amounts differ on
// purpose, so a count taken from the queue's input would show 3 s instead of 1 s.
TEST_F(EngineFixture, StopStatisticsReportWhatWasPlayedNotWhatWasQueued) {
  // Keeps the last 16 messages in memory. With the pattern "%v" only the message text is stored,
  // so a line can be recognised by how it starts.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  ring->set_pattern("%v");
  auto logger = spdlog::default_logger();
  // The default logger is shared by the whole program, so its level is remembered here and put
  // back, and the added sink removed, after the stop.
  auto level = logger->level();
  logger->set_level(spdlog::level::info);
  logger->sinks().push_back(ring);
  ASSERT_TRUE(start_translation(app).has_value());
  audio::QueuePtr voice;
  {
    std::lock_guard lock(slot->engine_mu);
    voice = slot->engine->voice;
  }
  // Three seconds of translated voice arrive; the player takes one of them.
  std::vector<std::int16_t> samples(48000, 100);
  audio::append_samples(*voice, samples);
  std::int16_t block[audio::kBlockSamples];
  // Takes the player's part: 50 blocks make up one second, a third of the 48000 samples queued,
  // and the rest is still waiting when the run is stopped.
  for (int i = 0; i < 50; ++i) audio::pull_block(*voice, block);
  stop_engine(app);
  ASSERT_TRUE(wait_status("idle"));
  logger->sinks().pop_back();
  logger->set_level(level);
  std::string line;
  for (const auto& l : ring->last_formatted())
    if (l.starts_with("[engine] parada:")) line = l;
  EXPECT_NE(line.find("voz traduzida 1 s tocados"), std::string::npos) << line;
}
