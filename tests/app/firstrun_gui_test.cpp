// A new user in the real application: every module wired as the executable
// wires it, the real pages in real web views under Xvfb, the private sound
// server with a null sink as the room (its monitor is the microphone, a tone
// played into it the voice), the demo back end, and the stand-in translation
// server program reached through VT_SERVER_URL.
//
// One start of the application covers, in order: the demo sign-in; the five
// steps of the first-run setup (the probe's level and the test chime heard on
// the output's monitor, a ready-made voice, a reading calibration whose WAV has
// the length of its good takes, the first translated sentence heard with the
// virtual microphone carrying it, the call step) to the bar; then, in the
// settings window, the microphone test through its phases and the echo check;
// and a recording through the native recorder whose WAV has the recording's
// length.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/sound/sound_probe.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;
using velmora::test::ToneSource;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSaid = "Hi, how are you? We can get started.";
constexpr const char* kHeard = "Oi, tudo bem? Podemos começar.";
constexpr const char* kRoom = "vt_firstrun_room";

// The "out" lane answers the user's first sentence, once the test gives its
// go-ahead, with its translation and three seconds of translated voice.
json standin_script(const fs::path& go) {
  return {{"lanes",
           {{"out", json::array({{{"wait_file", go.string()}},
                                 {{"send",
                                   {{"type", "sentence"},
                                    {"seq", 1},
                                    {"src", kSaid},
                                    {"dst", kHeard},
                                    {"src_lang", "en"},
                                    {"latency", {{"total_ms", 700}}}}}},
                                 {{"send", {{"type", "audio_start"}, {"seq", 1}}}},
                                 {{"tone", {{"ms", 3000}, {"hz", 440}, {"level", 0.3}}}},
                                 {{"send", {{"type", "audio_end"}, {"seq", 1}, {"duration_s", 3.0}}}}})},
            {"in", json::array()}}}};
}

std::string exists(const std::string& selector) { return "return !!document.querySelector('" + selector + "');"; }

// Saves what a shown window draws as PNG into $VELMORA_PICTURES (else the
// test's home), for a person to look at, once its page drew its next frame.
void picture(shell::Window& w, const fs::path& home, const std::string& name) {
  run_js(w, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  // The web process composites the frame into the window a moment later; a
  // picture is for a person to look at, so it simply lets the loop run a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  pump_until([&] { return std::chrono::steady_clock::now() >= until; });
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  if (!gw || !w.is_visible()) return;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  if (!pb) return;
  const char* dir = std::getenv("VELMORA_PICTURES");
  gdk_pixbuf_save(pb, ((dir ? fs::path(dir) : home) / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

std::string language() {
  const char* l = std::getenv("VELMORA_PICTURES_LANGUAGE");
  return l && *l ? l : "en_US";
}

// A sentence spoken by espeak-ng as 16 kHz mono samples (empty when it or sox fails).
std::vector<std::int16_t> spoken_phrase(const fs::path& dir) {
  const fs::path wav = dir / "phrase.wav", raw = dir / "phrase.raw";
  const std::string cmd = "espeak-ng -v en -s 150 -w '" + wav.string() +
                          "' 'Good morning, today we review the project together.' && sox '" + wav.string() +
                          "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The 44-byte header and 16-bit mono samples at 24 kHz of `seconds`.
double wav_seconds(double bytes) { return (bytes - 44) / 2 / 24000.0; }

class FirstRun : public test::InProcessAppSuite {
 protected:
  static test::ProbeRoom* room_;
  static ToneSource* voice_;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    // The room first: a null sink as the default output, its monitor the
    // default input, and a voice (a tone) that the test plays into it.
    room_ = new test::ProbeRoom(kRoom);
    voice_ = new ToneSource(kRoom, 440, 9000, 2000, 1500, spoken_phrase(home()));
    // A new user (no settings file), in English unless VELMORA_PICTURES_LANGUAGE
    // asks for another (pictures of the pages in it).
    start_suite({.standin = standin_script(go()), .env = {.language = language()}});
  }

  static void TearDownTestSuite() {
    InProcessAppSuite::TearDownTestSuite();
    delete voice_;
    voice_ = nullptr;
    delete room_;
    room_ = nullptr;
  }

  void SetUp() override {
    require_app("login");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(voice_ && voice_->started()) << "pacat did not start";
    ASSERT_TRUE(voice_->speaks()) << "espeak-ng or sox did not make the spoken phrase";
  }

  static fs::path go() { return home() / "go-sentence"; }
  static bool shown(const char* label, const std::string& selector,
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
    return wait_for(label, exists(selector), is_true, limit) == true;
  }
  static bool click(const char* label, const std::string& selector) {
    return wait_for(label, press(selector), is_true) == true;
  }
  static std::string settings_file() {
    std::ifstream in(test::app_data_dir(home()) / "settings.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

test::ProbeRoom* FirstRun::room_ = nullptr;
ToneSource* FirstRun::voice_ = nullptr;

TEST_F(FirstRun, NewUserSignsInSetsUpTestsTheMicrophoneAndRecords) {
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));

  // ---- sign-in with the demo e-mail code ------------------------------------------------------
  ASSERT_EQ(wait_for("login",
                     "const el = document.querySelector('input[type=email]'); if (!el) return false; el.focus();"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, "
                     "'ana@example.com'); el.dispatchEvent(new Event('input', { bubbles: true })); "
                     "el.form.requestSubmit(); return true;",
                     is_true),
            true);
  ASSERT_EQ(wait_for("login",
                     "const el = document.querySelector('[data-code-form=email] input'); if (!el) return false;"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '12345678');"
                     "el.dispatchEvent(new Event('input', { bubbles: true })); return true;",
                     is_true),
            true);

  // ---- step 1: languages ---------------------------------------------------------------------
  ASSERT_TRUE(shown("login", "[data-setup][data-step=\"1\"]", std::chrono::seconds(60)));
  EXPECT_TRUE(shown("login", "[data-onb-lang=\"" + language().substr(0, 2) + "\"]"))
      << "the own language comes from the system";
  picture(win("login"), home(), "setup-1-languages");
  // The later steps' code loads while the first shows: from here on no step
  // leaves its place empty while it appears.
  ASSERT_EQ(eval("login",
                 "const box = document.querySelector('[data-step-content]'); window.__emptySteps = 0;"
                 "new MutationObserver(() => { if (!box.firstElementChild) window.__emptySteps++; })"
                 ".observe(box, { childList: true }); return true;"),
            true);
  ASSERT_TRUE(click("login", "[data-onb-next]"));

  // ---- step 2: microphone level, test sound, virtual microphone --------------------------------
  ASSERT_TRUE(shown("login", "[data-onb-step=sound]"));
  voice_->set(ToneSource::Mode::On);
  EXPECT_TRUE(shown("login", "[data-onb-ok=mic]", std::chrono::seconds(60)))
      << "the probe's level never read as a voice";
  voice_->set(ToneSource::Mode::Off);
  {
    test::ProbeRecorder heard(std::string(kRoom) + ".monitor");
    ASSERT_TRUE(heard.started());
    // The recording runs before the chime is asked for.
    ASSERT_TRUE(pump_until([&] { return heard.size() >= 3200; }));
    ASSERT_TRUE(click("login", "[data-onb-play]"));
    ASSERT_TRUE(shown("login", "[data-onb-heard=ask]"));
    // The chime's three notes reached the default output.
    auto note = [&](double hz) { return test::tone_present(heard.newest(16000 * 6), hz, 300); };
    EXPECT_TRUE(pump_until([&] { return note(523.25) && note(659.25) && note(783.99); }))
        << "the chime's notes on the output's monitor: " << note(523.25) << note(659.25) << note(783.99);
  }
  ASSERT_TRUE(click("login", "[data-onb-heard-yes]"));
  EXPECT_TRUE(shown("login", "[data-onb-ok=phones]"));
  EXPECT_TRUE(shown("login", "[data-onb-vmic=ready]", std::chrono::seconds(60))) << "the virtual microphone";
  picture(win("login"), home(), "setup-2-sound");
  ASSERT_TRUE(click("login", "[data-onb-next]"));

  // ---- step 3: a ready-made voice, then a reading calibration -----------------------------------
  // The demo user has recorded voices: the step opens on them. A ready-made voice is picked.
  ASSERT_TRUE(shown("login", "[data-onb-voice-step=own]"));
  // The tabs in their order: ready-made voices, then the user's own.
  auto tab = [](int i) {
    return "const b = document.querySelector('[data-onb-voice-step] [role=radiogroup]')?.querySelectorAll("
           "'[role=radio]')[" +
           std::to_string(i) + "]; if (!b) return false; b.click(); return true;";
  };
  ASSERT_EQ(wait_for("login", tab(0), is_true), true);
  ASSERT_TRUE(click("login", "[data-onb-voice] [role=radio]"));
  EXPECT_TRUE(shown("login", "[data-onb-voice] [role=radio][aria-checked=true]"));
  picture(win("login"), home(), "setup-3-voice");
  ASSERT_EQ(wait_for("login", tab(1), is_true), true);
  ASSERT_TRUE(click("login", "[data-onb-record]"));
  ASSERT_TRUE(click("login", "[data-calib-start]"));
  // The reader starts once the view listens, as a user reads when asked to.
  ASSERT_TRUE(shown("login", "[data-calibration=recording][data-sub=listening]", std::chrono::seconds(20)));
  voice_->set(ToneSource::Mode::Bursts);
  // Two sentences read: each take ends by itself on the pause after the voice.
  for (int take = 0; take < 2; ++take) {
    const std::string judged =
        "[data-calibration=recording][data-sub=judged][data-index=\"" + std::to_string(take) + "\"]";
    ASSERT_TRUE(shown("login", judged, std::chrono::seconds(40))) << "take " << take;
    EXPECT_EQ(eval("login", "return document.querySelector('[data-take-result]')?.dataset.takeResult"), "good")
        << "take " << take;
    if (take == 0) picture(win("login"), home(), "setup-3-calibration-take");
    if (take == 0) {
      ASSERT_TRUE(click("login", "[data-calib-next]"));
    }
  }
  voice_->set(ToneSource::Mode::Off);
  ASSERT_TRUE(click("login", "[data-calib-finish]"));
  ASSERT_TRUE(shown("login", "[data-calibration=review]", std::chrono::seconds(30)));
  // The WAV holds the two good takes and the 0.3 s between them.
  json wav = eval("login",
                  "const a = document.querySelector('[data-calibration] audio'); const root = "
                  "document.querySelector('[data-calibration=review]'); if (!a || !root) return null;"
                  "const b = await (await fetch(a.src)).arrayBuffer(); return { bytes: b.byteLength, duration: "
                  "Number(root.dataset.duration) };");
  ASSERT_TRUE(wav.is_object()) << wav;
  EXPECT_NEAR(wav_seconds(wav["bytes"].get<double>()), wav["duration"].get<double>(), 0.01) << wav;
  EXPECT_GT(wav["duration"].get<double>(), 1.0) << wav;
  EXPECT_TRUE(shown("login", "[data-too-short]")) << "under 30 s a voice cannot be saved";
  picture(win("login"), home(), "setup-3-calibration-review");
  // Back to the ready-made voice: read again, then cancel.
  ASSERT_TRUE(click("login", "[data-calib-redo]"));
  ASSERT_TRUE(click("login", "[data-calib-cancel]"));
  ASSERT_TRUE(shown("login", "[data-onb-voice-step]"));
  ASSERT_TRUE(click("login", "[data-onb-next]"));

  // ---- step 4: the first translated sentence -------------------------------------------------
  ASSERT_TRUE(click("login", "[data-onb-test-start]"));
  ASSERT_TRUE(shown("login", "[data-onb-step=test][data-test=speak]", std::chrono::seconds(60))) << standin_->all();
  ASSERT_FALSE(standin_->events("hello").empty());
  std::ofstream(go()) << "go\n";
  ASSERT_TRUE(shown("login", "[data-onb-step=test][data-test=heard]", std::chrono::seconds(60))) << standin_->all();
  EXPECT_TRUE(shown("login", "[data-route-vmic=worked]")) << "first_test_vmic never answered true";
  json heard = eval("login", "return document.querySelector('[data-onb-heard-text]')?.textContent");
  EXPECT_EQ(heard, kHeard);
  picture(win("login"), home(), "setup-4-heard");
  ASSERT_TRUE(click("login", "[data-onb-test-yes]"));

  // ---- step 5: on the call, then the bar -----------------------------------------------------
  ASSERT_TRUE(shown("login", "[data-onb-step=call]"));
  EXPECT_EQ(eval("login", "return window.__emptySteps"), 0) << "a step showed empty while its code loaded";
  EXPECT_EQ(eval("login", "return document.activeElement?.tagName"), "H1") << "the new step's heading has the focus";
  EXPECT_TRUE(shown("login", "[data-onb-copy]")) << "the virtual microphone is named after the product";
  picture(win("login"), home(), "setup-5-call");
  ASSERT_TRUE(click("login", "[data-onb-done]"));
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  EXPECT_TRUE(pump_until([&] {
    const std::string s = settings_file();
    return s.find("\"onboardingDone\": true") != std::string::npos ||
           s.find("\"onboardingDone\":true") != std::string::npos;
  }));

  // ---- the microphone test, in the settings window ---------------------------------------------
  win("settings").show();
  ASSERT_TRUE(click("settings", "[data-mic-test-open]"));
  ASSERT_TRUE(click("settings", "[data-mic-test-start]"));
  ASSERT_TRUE(shown("settings", "[data-mic-test=noise]", std::chrono::seconds(20)));
  ASSERT_TRUE(shown("settings", "[data-mic-test=speech]", std::chrono::seconds(20)));
  voice_->set(ToneSource::Mode::Bursts);
  ASSERT_TRUE(shown("settings", "[data-mic-test=result]", std::chrono::seconds(20)));
  voice_->set(ToneSource::Mode::Off);
  EXPECT_EQ(eval("settings", "return document.querySelector('[data-mic-result]')?.dataset.micResult"), "good");
  {
    // The echo test's baseline is the room before its sweep: the voice's last
    // queued samples must have left the room first, or they count as the room's noise.
    test::ProbeRecorder room(std::string(kRoom) + ".monitor");
    ASSERT_TRUE(room.started());
    ASSERT_TRUE(pump_until([&] { return room.size() >= 12800 && test::quiet(room.newest(8000)); }))
        << "the room never fell quiet after the voice stopped";
  }
  ASSERT_TRUE(click("settings", "[data-mic-echo]"));
  ASSERT_TRUE(shown("settings", "[data-echo]", std::chrono::seconds(20)));
  // The room's output is its microphone: the sweep comes straight back.
  EXPECT_EQ(eval("settings", "return document.querySelector('[data-echo]')?.dataset.echo"), "strong");
  eval("settings", "document.querySelector('[data-mic-test]')?.scrollIntoView({ block: 'center' }); return true;");
  picture(win("settings"), home(), "settings-mic-test");

  // ---- a recording through the native recorder ------------------------------------------------
  voice_->set(ToneSource::Mode::Bursts);
  // The page notes when it asked for the start and the stop and when each was
  // answered: the take lasts what lay between them, however slow the machine.
  json rec = eval("settings",
                  "const v = window.__VELMORA__; const t0 = performance.now();"
                  "await v.invoke('calib_start', { holdMic: false }); const t1 = performance.now();"
                  "await new Promise(r => setTimeout(r, 3000)); const t2 = performance.now();"
                  "const st = await v.invoke('calib_stop', {}); const t3 = performance.now();"
                  "const wav = await v.invoke('calib_wav', {});"
                  "return { duration: st.durationS, bytes: wav.byteLength ?? wav.length,"
                  "         least: (t2 - t1) / 1000, most: (t3 - t0) / 1000 };");
  voice_->set(ToneSource::Mode::Off);
  ASSERT_TRUE(rec.is_object()) << rec;
  EXPECT_GE(rec["duration"].get<double>(), rec["least"].get<double>() - 0.5) << rec;
  EXPECT_LE(rec["duration"].get<double>(), rec["most"].get<double>() + 0.5) << rec;
  EXPECT_NEAR(wav_seconds(rec["bytes"].get<double>()), rec["duration"].get<double>(), 0.01) << rec;
}

}  // namespace
