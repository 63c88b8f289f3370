// The 48 kHz denoiser and the microphone meter's voice detection on recorded-
// style signals: speech synthesised by espeak-ng, noise made by sox.
#include "audio/processing/denoise.hpp"
#include "audio/processing/meter.hpp"
#include "base/common/json.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace velmora::audio;

// Measures the denoiser and the microphone meter on signals that external programs write to a
// temporary directory. They are made on the first use of signals() and shared by the tests, each
// of which first checks that they exist. The samples are 16-bit mono at 48 kHz; the denoiser takes
// them in frames of 480 (10 ms) and the meter in blocks of 960 (20 ms). Results are judged by
// power in decibels or by the share of blocks marked as voice, after one second for learning the
// noise.
extern char** environ;

namespace {

// Waits for the program and returns true only for a normal exit with code 0; a failed start or a
// death by signal gives false. The argument pointers point into args, which is a copy and so may
// be handed over as writable.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Takes the bytes as samples in the machine's own order. An odd last byte is dropped, and a file
// that cannot be opened gives an empty vector.
std::vector<int16_t> read_raw(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// sox applies format options to the file named after them, so these must come directly before the
// output path.
const std::vector<std::string> kRaw48 = {"-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw"};

// Signals made once for all tests of this program.
struct Signals {
  velmora::test::TempDir dir;
  std::vector<int16_t> speech, pink, brown, white;
  // Stays false on every early return, so one failed program marks the whole set as unusable.
  bool ok = false;
  Signals() {
    auto wav = (dir / "speech.wav").string();
    if (!run({"espeak-ng", "-v", "pt-br", "-s", "150", "-w", wav,
              "Olá, este é um teste de voz para o medidor do microfone. Vamos ver se ele separa a fala do ruído."}))
      return;
    std::vector<std::string> conv = {"sox", wav};
    conv.insert(conv.end(), kRaw48.begin(), kRaw48.end());
    conv.push_back((dir / "speech.raw").string());
    if (!run(conv)) return;
    for (auto [name, kind, vol] :
         {std::tuple{"pink", "pinknoise", "0.1"}, {"brown", "brownnoise", "0.3"}, {"white", "whitenoise", "0.05"}}) {
      std::vector<std::string> a = {"sox", "-n"};
      a.insert(a.end(), kRaw48.begin(), kRaw48.end());
      // Six seconds are 288000 samples; longer mixes repeat them.
      a.insert(a.end(), {(dir / (std::string(name) + ".raw")).string(), "synth", "6", kind, "vol", vol});
      if (!run(a)) return;
    }
    speech = read_raw(dir / "speech.raw");
    pink = read_raw(dir / "pink.raw");
    brown = read_raw(dir / "brown.raw");
    white = read_raw(dir / "white.raw");
    ok = speech.size() > 48000 && pink.size() > 48000;
  }
};

// Built on the first call, so a run that needs no signals starts no programs.
Signals& signals() {
  static Signals s;
  return s;
}

// A macro because FAIL and GTEST_SKIP return from the function they stand in, which must be the
// test itself. With VELMORA_TEST_SERVICES set, missing signals are a failure instead of a skip.
#define REQUIRE_SIGNALS()                                                       \
  if (!signals().ok) {                                                          \
    if (std::getenv("VELMORA_TEST_SERVICES")) FAIL() << "espeak-ng/sox failed"; \
    GTEST_SKIP() << "espeak-ng or sox missing";                                 \
  }

// Mean power relative to a sample value of 1: a constant 1000 gives 60 dB. The small addend keeps
// silence finite at -90 dB, and an empty span divides by 1.
double power_db(std::span<const int16_t> s) {
  double sq = 0;
  for (auto v : s) sq += double(v) * v;
  return 10 * std::log10(sq / std::max<size_t>(s.size(), 1) + 1e-9);
}

// Noise first (so the meter learns it), then speech over the same noise.
std::vector<int16_t> noise_then_speech(const std::vector<int16_t>& noise, const std::vector<int16_t>& speech,
                                       double noise_gain) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < 3 * 48000; ++i) out.push_back(int16_t(noise[i % noise.size()] * noise_gain));
  for (size_t i = 0; i < speech.size(); ++i) {
    // The noise goes on where the first three seconds left it, so the speech does not begin with a
    // jump. The sum is made in int and clamped, as it could wrap in 16 bits.
    int v = speech[i] + int(noise[(i + 3 * 48000) % noise.size()] * noise_gain);
    out.push_back(int16_t(std::clamp(v, -32768, 32767)));
  }
  return out;
}

}  // namespace

TEST(Denoiser, RemovesSteadyNoise) {
  REQUIRE_SIGNALS();
  // Pink noise keeps much of its power below the denoiser's reach; white noise
  // is removed almost entirely.
  for (auto [noise, min_db] : {std::pair{&signals().pink, 6.0}, {&signals().white, 15.0}}) {
    // A new state for each noise, so that nothing learned from pink helps with white.
    DenoiseState st;
    std::vector<int16_t> out;
    std::vector<float> in(480), o(480);
    for (size_t i = 0; i + 480 <= noise->size(); i += 480) {
      // The floats keep the 16-bit scale; they are not brought to -1..1.
      for (size_t k = 0; k < 480; ++k) in[k] = (*noise)[i + k];
      st.process_frame(in, o);
      for (float v : o) out.push_back(int16_t(v));
    }
    // After the first second of learning.
    std::span<const int16_t> a(noise->data() + 48000, noise->size() - 48000);
    // 48000 samples are exactly 100 frames, so both spans start at the same moment.
    std::span<const int16_t> b(out.data() + 48000, out.size() - 48000);
    RecordProperty(noise == &signals().pink ? "pink_removed_db" : "white_removed_db",
                   std::to_string(power_db(a) - power_db(b)));
    EXPECT_GT(power_db(a) - power_db(b), min_db);
  }
}

// One sample short of a frame: the call returns 0 and leaves the output as it was.
TEST(Denoiser, WrongFrameSizeIsRefused) {
  DenoiseState st;
  std::vector<float> in(479, 1000.0f), out(479, 7.0f);
  EXPECT_EQ(st.process_frame(in, out), 0.0f);
  EXPECT_EQ(out[0], 7.0f);
}

// The level over the noise rises from 0 at 3 dB to 1 at 9 dB, so 6 dB gives 0.5. Without the
// detector's agreement 20 dB reaches only 0.5, and NaN counts as no voice.
TEST(VoiceProbability, MapsLevelOverNoiseAndDetector) {
  struct Row {
    float snr;
    bool vad;
    float p;
  };
  for (auto r : {Row{0, true, 0}, Row{3, true, 0}, Row{6, true, 0.5f}, Row{9, true, 1}, Row{20, true, 1},
                 Row{20, false, 0.5f}, Row{NAN, true, 0}})
    EXPECT_FLOAT_EQ(voice_probability(r.snr, r.vad), r.p) << r.snr << " " << r.vad;
}

// The microphone meter at 48 kHz tells the speech blocks from the noise blocks.
TEST(MicMeterVoice, TellsVoiceFromNoise) {
  REQUIRE_SIGNALS();
  struct Case {
    const char* name;
    const std::vector<int16_t>* noise;
    double gain;
  };
  for (auto c : {Case{"pink", &signals().pink, 1.0}, Case{"brown", &signals().brown, 1.0},
                 Case{"white", &signals().white, 1.0}, Case{"quiet", &signals().pink, 0.1}}) {
    auto meter = new_mic_meter(48000);
    ASSERT_TRUE(meter.detector) << c.name;
    auto sig = noise_then_speech(*c.noise, signals().speech, c.gain);
    // Noise alone: 3 s = 150 blocks; count the voiced ones after the first second.
    int noise_voiced = 0, noise_blocks = 0, speech_voiced = 0, speech_loud = 0;
    std::vector<float> speech_db;
    // Three seconds divide evenly into 150 blocks, so none holds both the noise-only part and the
    // speech.
    for (size_t i = 0; i + 960 <= sig.size(); i += 960) {
      feed_mic_meter(meter, std::span<const int16_t>(sig.data() + i, 960));
      const auto& b = meter.blocks[meter.blocks.size() - 1];
      if (i < 3 * 48000) {
        // Leaves 100 noise blocks, of which at most 4 may be taken for voice.
        if (i >= 48000) {
          ++noise_blocks;
          noise_voiced += b.voice;
        }
      } else {
        // Blocks where the clean speech is well present.
        size_t si = i - 3 * 48000;
        // Judged on the clean speech and not the mix, so pauses between words do not count as
        // missed voice. 60 dB is an RMS of 1000.
        if (power_db(std::span<const int16_t>(signals().speech.data() + si,
                                              std::min<size_t>(960, signals().speech.size() - si))) > 60.0) {
          ++speech_loud;
          speech_voiced += b.voice;
        }
      }
    }
    double noise_share = double(noise_voiced) / noise_blocks;
    // With no loud block the share is 0, which fails the check below instead of dividing by zero.
    double speech_share = double(speech_voiced) / std::max(speech_loud, 1);
    RecordProperty(std::string("noise_voiced_") + c.name, std::to_string(noise_share));
    RecordProperty(std::string("speech_voiced_") + c.name, std::to_string(speech_share));
    EXPECT_LT(noise_share, 0.05) << c.name;
    EXPECT_GT(speech_share, 0.6) << c.name;
    auto q = assess_mic_quality(meter);
    // Only the "quiet" row, whose noise is 20 dB lower, comes here.
    if (c.gain < 1.0) {  // speech well above the noise is rated on its speech blocks
      ASSERT_TRUE(q.has_value()) << c.name;
      EXPECT_GT(q->snr_db, 10.0f) << c.name;
    }
  }
}
