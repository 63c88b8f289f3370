// The microphone's echo canceller in a conversation: how much of the user's
// own speech it keeps while the other side talks (double-talk), how soon and
// how far it removes the echo of what the headphones play, and what echo is
// left when only the other side talks.
//
// Speech comes from espeak-ng (the user in Brazilian Portuguese, the other side
// in English with another voice), rendered at run time and converted by sox.
// The signals go through the microphone's real processing chain (`CaptureDsp`:
// the echo stage, the meter and denoiser, the conversion to 16 kHz and the
// chunker) in 20 ms blocks, with the other side's voice put into the echo tap
// as the headphones player does, and what reaches the "out" lane is compared
// with:
//   - the user's speech through the same chain with echo cancellation off and
//     the other side silent (the unprocessed near end), frame by frame (20 ms):
//     the share of the user's speech frames that arrive more than 3 and 6 dB
//     down, while the other side talks (double-talk) and while it does not;
//   - the echo as it reaches the microphone: how many dB of it are removed in
//     each second where only the other side talks (echo return loss
//     enhancement), the first second that reaches 20 dB, and the echo left in
//     single-talk after the first 10 s.
//
// Cases: the other side silent; headphones (the other side plays, no echo
// reaches the microphone); an echo path (the played voice comes back delayed,
// attenuated and with a short reverberant tail) with the user talking, and
// with the user silent.
//
//   build/bench/audio/audio_echo_bench [--seconds 45] [--rate 48000] [--delay-ms 60] [--echo-db -6]
//                                      [--agc] [--no-denoise] [--dump DIR]
// --agc switches the microphone's automatic gain on (off by default: its gain
// follows the level, which would hide what the canceller does); --dump writes
// the microphone and the lane's audio of each case as 16 kHz / rate raw files.
#include "audio/stream/capture.hpp"
#include "base/common/spawn.hpp"
#include "support/tempdir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace velmora::audio;

namespace {

struct Options {
  double seconds = 45.0;
  uint32_t rate = 48000;
  double delay_ms = 60.0;
  double echo_db = -6.0;
  bool agc = false;
  bool denoise = true;
  std::string dump;
};

bool run(const std::vector<std::string>& argv) {
  velmora::SpawnOptions o;
  o.in = velmora::ChildStream::null();
  o.out = velmora::ChildStream::null();
  auto pid = velmora::spawn_child(argv, o);
  if (!pid) return false;
  auto st = velmora::wait_child(*pid);
  return st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
}

std::vector<int16_t> read_raw(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

void write_raw(const std::filesystem::path& p, std::span<const int16_t> s) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

// One sentence spoken by espeak-ng, as floats at `rate`, normalised to an RMS
// of `rms` (16-bit units) over its voiced part.
std::optional<std::vector<float>> speak(const velmora::test::TempDir& dir, const std::string& name,
                                        const std::string& voice, const std::string& text, uint32_t rate, double rms) {
  auto wav = (dir / (name + ".wav")).string();
  auto raw = (dir / (name + "." + std::to_string(rate) + ".raw")).string();
  if (!std::filesystem::exists(wav) && !run({"espeak-ng", "-v", voice, "-s", "155", "-w", wav, text}))
    return std::nullopt;
  if (!run({"sox", wav, "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
    return std::nullopt;
  auto s = read_raw(raw);
  if (s.empty()) return std::nullopt;
  double sq = 0.0;
  size_t n = 0;
  for (int16_t v : s)
    if (std::abs(v) > 300) {
      sq += double(v) * v;
      ++n;
    }
  const double g = n ? rms / std::sqrt(sq / double(n)) : 1.0;
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i] * g);
  return out;
}

const char* kNear[] = {
    "Bom dia, obrigado por entrar na chamada de hoje.",
    "Eu preparei os números do trimestre e gostaria de mostrar o resumo.",
    "As vendas cresceram doze por cento na região sul.",
    "Podemos falar sobre o prazo do projeto na próxima semana?",
    "Acho que precisamos de mais uma pessoa na equipe de suporte.",
    "Vou enviar a apresentação por e-mail logo depois da reunião.",
};
const char* kFar[] = {
    "Hello everyone, thanks for joining. Can you all hear me clearly?",
    "I looked at the report last night, and I have a few questions about the budget.",
    "The numbers for the north region seem lower than we expected.",
    "Could you explain why the support costs went up this quarter?",
    "We should also agree on the timeline before the end of the month.",
    "Let me share my screen, so that everybody can see the chart.",
};

// Sentences laid on a timeline of `total` samples: the first at `start` s,
// each next one `gap` s after the previous ended, round the list again.
std::vector<float> lay_out(const std::vector<std::vector<float>>& sentences, uint32_t rate, size_t total, double start,
                           double gap) {
  std::vector<float> t(total, 0.0f);
  size_t pos = static_cast<size_t>(start * rate);
  for (size_t k = 0; pos < total; ++k) {
    const auto& s = sentences[k % sentences.size()];
    for (size_t i = 0; i < s.size() && pos + i < total; ++i) t[pos + i] = s[i];
    pos += s.size() + static_cast<size_t>(gap * rate);
  }
  return t;
}

// The room between the headphones' sound and the microphone: a direct path
// after `delay_ms` at `gain_db`, two early reflections and a decaying sparse
// (velvet-noise) tail of 200 ms that starts 25 dB below the direct path.
std::vector<std::pair<size_t, float>> echo_path(uint32_t rate, double delay_ms, double gain_db) {
  std::vector<std::pair<size_t, float>> taps;
  const size_t d = static_cast<size_t>(delay_ms * rate / 1000.0);
  const float g = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  taps.push_back({d, g});
  taps.push_back({d + rate * 7 / 1000, -0.35f * g});
  taps.push_back({d + rate * 13 / 1000, 0.2f * g});
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double density = 2000.0;  // impulses a second
  const double spacing = rate / density;
  const double tail_gain = g * std::pow(10.0, -25.0 / 20.0);
  for (double pos = 0.0; pos < 0.2 * rate; pos += spacing) {
    const size_t at = d + rate * 15 / 1000 + static_cast<size_t>(pos + u(rng) * spacing);
    const double decay = std::exp(-6.9 * pos / (0.2 * rate));  // -60 dB over the tail
    taps.push_back({at, static_cast<float>((u(rng) < 0.5 ? -1.0 : 1.0) * tail_gain * decay)});
  }
  return taps;
}

std::vector<float> convolve(const std::vector<float>& x, const std::vector<std::pair<size_t, float>>& taps) {
  std::vector<float> y(x.size(), 0.0f);
  for (auto [at, g] : taps)
    for (size_t i = at; i < x.size(); ++i) y[i] += g * x[i - at];
  return y;
}

std::vector<int16_t> to_i16(const std::vector<float>& x) {
  std::vector<int16_t> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = f32_to_i16_rounded(x[i]);
  return y;
}

struct Switches {
  bool echo_cancel = true;
  bool denoise = true;
  bool agc = false;
};

// The microphone's chain as the audio thread builds it, fed `mic` at `rate` in
// 20 ms blocks with `far16` (16 kHz) put into the echo tap before each block;
// returns what reaches the lane (16 kHz) and the canceller's own figures.
struct ChainRun {
  std::vector<int16_t> lane;
  float erle_db = 0.0f, removed_s = 0.0f, echo_s = 0.0f;
  int delay_ms = -1;
};

ChainRun run_chain(const std::vector<int16_t>& mic, const std::vector<int16_t>* far16, uint32_t rate, Switches sw) {
  auto [tx, rx] = lane_channel(1'000'000);
  auto flags = std::make_shared<CaptureFlags>();
  flags->echo_cancel = sw.echo_cancel;
  flags->noise_suppression = sw.denoise;
  flags->agc = sw.agc;
  auto stats = std::make_shared<CaptureStats>();
  auto tap = std::make_shared<EchoTap>();
  CaptureDsp dsp(make_capture_sink(LaneCapture{{}, tx, flags, stats, nullptr}), rate, flags, tap, "mic", nullptr,
                 nullptr);
  ChainRun r;
  const size_t block = rate / 50;
  std::vector<int16_t> work;
  for (size_t b = 0; (b + 1) * block <= mic.size(); ++b) {
    if (far16 && (b + 1) * 320 <= far16->size()) tap->push(std::span<const int16_t>(far16->data() + b * 320, 320));
    work.assign(mic.begin() + static_cast<ptrdiff_t>(b * block), mic.begin() + static_cast<ptrdiff_t>((b + 1) * block));
    dsp.process_block(work);
    while (auto c = rx.try_recv()) r.lane.insert(r.lane.end(), c->begin(), c->end());
  }
  r.erle_db = stats->echo->erle_db.load();
  r.removed_s = stats->echo->removed_s.load();
  r.echo_s = stats->echo->echo_s.load();
  r.delay_ms = stats->echo->delay_ms.load();
  return r;
}

// The lag (samples) at which `y` best matches `x`, within ±max_lag.
long best_lag(const std::vector<int16_t>& x, const std::vector<int16_t>& y, long max_lag) {
  long best = 0;
  double best_c = -1e300;
  const long n = static_cast<long>(std::min(x.size(), y.size()));
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double c = 0.0;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; i += 2) c += double(x[i]) * y[i + lag];
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  return best;
}

// Mean square of each 20 ms frame of `s` (`frame` samples), shifted by `lag`.
std::vector<double> frame_power(const std::vector<int16_t>& s, size_t frame, size_t frames, long lag = 0) {
  std::vector<double> p(frames, 0.0);
  for (size_t f = 0; f < frames; ++f) {
    double sq = 0.0;
    for (size_t i = 0; i < frame; ++i) {
      long at = static_cast<long>(f * frame + i) + lag;
      if (at >= 0 && at < static_cast<long>(s.size())) sq += double(s[at]) * s[at];
    }
    p[f] = sq / double(frame);
  }
  return p;
}
std::vector<double> frame_power(const std::vector<float>& s, size_t frame, size_t frames) {
  std::vector<double> p(frames, 0.0);
  for (size_t f = 0; f < frames && (f + 1) * frame <= s.size(); ++f) {
    double sq = 0.0;
    for (size_t i = 0; i < frame; ++i) sq += double(s[f * frame + i]) * s[f * frame + i];
    p[f] = sq / double(frame);
  }
  return p;
}

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-3)); }
double dbfs(double power) { return db(power) - db(32768.0 * 32768.0); }

// Frames whose power lies within 30 dB of the loudest.
std::vector<bool> active_frames(const std::vector<double>& p) {
  double top = 0.0;
  for (double v : p) top = std::max(top, v);
  std::vector<bool> a(p.size());
  for (size_t i = 0; i < p.size(); ++i) a[i] = top > 0.0 && p[i] >= top * 1e-3;
  return a;
}

struct Kept {
  size_t frames = 0, down3 = 0, down6 = 0;
  void add(double base, double out) {
    ++frames;
    const double down = db(base) - db(out);
    if (down > 3.0) ++down3;
    if (down > 6.0) ++down6;
  }
  std::string text() const {
    if (!frames) return "–";
    char b[96];
    std::snprintf(b, sizeof b, "%.1f %% / %.1f %% of %zu", 100.0 * double(down3) / double(frames),
                  100.0 * double(down6) / double(frames), frames);
    return b;
  }
};

struct EchoFigures {
  std::vector<std::optional<double>> erle_by_second;  // seconds with at least 10 single-talk echo frames
  std::optional<size_t> first_20db;
  std::optional<size_t> stays_20db;  // from this second on, every measured second is >= 20 dB
  double erle_after_10s = 0.0;       // over all single-talk echo frames after 10 s
  double residual_dbfs = 0.0;        // their mean output level
  double echo_dbfs = 0.0;            // their mean echo level at the microphone
};

EchoFigures echo_figures(const std::vector<double>& echo_p, const std::vector<double>& out_p,
                         const std::vector<bool>& echo_on, const std::vector<bool>& near_on, size_t frames_per_s) {
  EchoFigures e;
  const size_t seconds = echo_p.size() / frames_per_s;
  double in_late = 0.0, out_late = 0.0;
  size_t late = 0;
  for (size_t s = 0; s < seconds; ++s) {
    double in = 0.0, out = 0.0;
    size_t n = 0;
    for (size_t f = s * frames_per_s; f < (s + 1) * frames_per_s; ++f) {
      if (!echo_on[f] || near_on[f]) continue;
      in += echo_p[f];
      out += out_p[f];
      ++n;
      if (s >= 10) {
        in_late += echo_p[f];
        out_late += out_p[f];
        ++late;
      }
    }
    if (n >= 10) e.erle_by_second.push_back(db(in) - db(out));
    else e.erle_by_second.push_back(std::nullopt);
  }
  for (size_t s = 0; s < e.erle_by_second.size(); ++s)
    if (e.erle_by_second[s] && *e.erle_by_second[s] >= 20.0) {
      e.first_20db = s;
      break;
    }
  for (size_t s = e.erle_by_second.size(); s-- > 0;) {
    if (e.erle_by_second[s] && *e.erle_by_second[s] < 20.0) break;
    if (e.erle_by_second[s]) e.stays_20db = s;
  }
  if (late) {
    e.erle_after_10s = db(in_late) - db(out_late);
    e.residual_dbfs = dbfs(out_late / double(late));
    e.echo_dbfs = dbfs(in_late / double(late));
  }
  return e;
}

void print_erle_row(const EchoFigures& e, size_t upto) {
  std::printf("  ERLE by second (dB):");
  for (size_t s = 0; s < std::min(upto, e.erle_by_second.size()); ++s) {
    if (e.erle_by_second[s]) std::printf(" %.0f", *e.erle_by_second[s]);
    else std::printf(" –");
  }
  std::printf("\n");
}

std::string second_text(std::optional<size_t> s) {
  if (!s) return "never";
  return std::to_string(*s) + "–" + std::to_string(*s + 1) + " s";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--rate") o.rate = static_cast<uint32_t>(std::atoi(next().c_str()));
    else if (a == "--delay-ms") o.delay_ms = std::atof(next().c_str());
    else if (a == "--echo-db") o.echo_db = std::atof(next().c_str());
    else if (a == "--agc") o.agc = true;
    else if (a == "--no-denoise") o.denoise = false;
    else if (a == "--dump") o.dump = next();
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.rate < 8000 || o.seconds < 12.0) {
    std::fprintf(stderr, "--rate must be at least 8000 and --seconds at least 12\n");
    return 2;
  }

  // The user's speech and the other side's at the microphone's rate; the other
  // side's also at 16 kHz, as the headphones player hands it to the echo tap.
  velmora::test::TempDir dir;
  std::vector<std::vector<float>> near_s, far16_s;
  for (size_t k = 0; k < std::size(kNear); ++k) {
    auto s = speak(dir, "near" + std::to_string(k), "pt-br", kNear[k], o.rate, 3000.0);
    if (!s) {
      std::fprintf(stderr, "espeak-ng or sox failed\n");
      return 1;
    }
    near_s.push_back(std::move(*s));
  }
  for (size_t k = 0; k < std::size(kFar); ++k) {
    auto s16 = speak(dir, "far" + std::to_string(k), "en+f3", kFar[k], 16000, 3000.0);
    if (!s16) {
      std::fprintf(stderr, "espeak-ng or sox failed\n");
      return 1;
    }
    far16_s.push_back(std::move(*s16));
  }
  const size_t total = static_cast<size_t>(o.seconds * o.rate) / (o.rate / 100) * (o.rate / 100);
  const size_t total16 = total / (o.rate / 100) * 160;
  // The other side talks from 0.5 s with short pauses; the user from 3 s with
  // longer ones, so most of the user's words fall on the other side's.
  auto near = lay_out(near_s, o.rate, total, 3.0, 2.2);
  auto far16f = lay_out(far16_s, 16000, total16, 0.5, 0.7);
  const auto far16 = to_i16(far16f);
  // What the headphones play: the 16 kHz voice at the device's rate.
  std::vector<float> far(total, 0.0f);
  {
    write_raw(dir / "far16.raw", far16);
    const std::vector<std::string> raw = {"-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw"};
    std::vector<std::string> conv = {"sox", "-r", "16000"};
    conv.insert(conv.end(), raw.begin(), raw.end());
    conv.push_back((dir / "far16.raw").string());
    conv.insert(conv.end(), {"-r", std::to_string(o.rate)});
    conv.insert(conv.end(), raw.begin(), raw.end());
    conv.push_back((dir / "far.raw").string());
    if (!run(conv)) {
      std::fprintf(stderr, "sox failed\n");
      return 1;
    }
    auto f = read_raw(dir / "far.raw");
    for (size_t i = 0; i < total && i < f.size(); ++i) far[i] = f[i];
  }
  auto echo = convolve(far, echo_path(o.rate, o.delay_ms, o.echo_db));
  // The microphone's own noise, about -70 dBFS.
  std::vector<float> noise(total);
  {
    std::mt19937 rng(5);
    std::normal_distribution<float> nd(0.0f, 10.0f);
    for (auto& v : noise) v = nd(rng);
  }
  auto mix = [&](bool with_near, bool with_echo) {
    std::vector<float> m(total);
    for (size_t i = 0; i < total; ++i) m[i] = noise[i] + (with_near ? near[i] : 0.0f) + (with_echo ? echo[i] : 0.0f);
    return to_i16(m);
  };
  const auto mic_near = mix(true, false);
  const auto mic_echo = mix(true, true);
  const auto mic_echo_only = mix(false, true);

  Switches sw{true, o.denoise, o.agc};
  Switches off = sw;
  off.echo_cancel = false;
  const auto base = run_chain(mic_near, nullptr, o.rate, off);
  const auto silent = run_chain(mic_near, nullptr, o.rate, sw);
  const auto phones = run_chain(mic_near, &far16, o.rate, sw);
  const auto talk = run_chain(mic_echo, &far16, o.rate, sw);
  const auto echo_only = run_chain(mic_echo_only, &far16, o.rate, sw);

  // Frames of 20 ms: 320 samples in the lane, rate / 50 at the microphone.
  const size_t frames = base.lane.size() / 320;
  const size_t fmic = o.rate / 50;
  // The chain's own delay, from the input to the lane: the lane's audio is
  // compared with the input frames it came from.
  const auto near16 = [&] {
    std::vector<int16_t> v;
    Resampler rs(o.rate, 16000);
    rs.process(mic_near, v);
    return v;
  }();
  const long lag_base = best_lag(near16, base.lane, 480);
  const long lag_on = lag_base + best_lag(base.lane, silent.lane, 480);

  const auto base_p = frame_power(base.lane, 320, frames, lag_base);
  const auto near_p = frame_power(near, fmic, frames);
  const auto echo_p = frame_power(echo, fmic, frames);
  const auto far_p = frame_power(far16f, 320, frames);
  const auto near_on = active_frames(near_p);
  const auto far_on = active_frames(far_p);
  const auto echo_on = active_frames(echo_p);

  std::printf(
      "audio_echo_bench: %.0f s at %u Hz, echo path %.0f ms at %.0f dB with a 200 ms tail, agc %s, denoiser %s\n",
      o.seconds, o.rate, o.delay_ms, o.echo_db, o.agc ? "on" : "off", o.denoise ? "on" : "off");
  std::printf("chain delay: %ld samples at 16 kHz (echo cancelling off), %ld (on)\n", lag_base, lag_on);

  struct Case {
    const char* name;
    const ChainRun* run;
    const std::vector<bool>* other_on;  // when the other side's voice is there
  };
  std::printf(
      "\n| case | user's speech frames > 3 dB / > 6 dB down: with the other side talking | alone |\n|---|---|---|\n");
  for (const Case& c : {Case{"other side silent", &silent, &far_on},
                        Case{"headphones (no echo path)", &phones, &far_on}, Case{"echo path", &talk, &echo_on}}) {
    const auto out_p = frame_power(c.run->lane, 320, frames, lag_on);
    Kept dt, alone;
    for (size_t f = 0; f < frames; ++f) {
      if (!near_on[f]) continue;
      const bool other = c.run != &silent && (*c.other_on)[f];
      (other ? dt : alone).add(base_p[f], out_p[f]);
    }
    std::printf("| %s | %s | %s |\n", c.name, dt.text().c_str(), alone.text().c_str());
  }

  std::printf(
      "\n| case | first second >= 20 dB | >= 20 dB from | ERLE after 10 s | echo left after 10 s | "
      "canceller: ERLE, delay, removed / echo s |\n|---|---|---|---|---|---|\n");
  for (const Case& c :
       {Case{"echo path, both talk", &talk, &echo_on}, Case{"echo path, user silent", &echo_only, &echo_on}}) {
    const auto out_p = frame_power(c.run->lane, 320, frames, lag_on);
    std::vector<bool> none(frames, false);
    auto e = echo_figures(echo_p, out_p, echo_on, c.run == &talk ? near_on : none, 50);
    std::printf("| %s | %s | %s | %.1f dB | %.1f dBFS (echo %.1f dBFS) | %.1f dB, %d ms, %.1f / %.1f s |\n", c.name,
                second_text(e.first_20db).c_str(), second_text(e.stays_20db).c_str(), e.erle_after_10s, e.residual_dbfs,
                e.echo_dbfs, c.run->erle_db, c.run->delay_ms, c.run->removed_s, c.run->echo_s);
  }
  std::printf("\n");
  for (const Case& c :
       {Case{"echo path, both talk", &talk, &echo_on}, Case{"echo path, user silent", &echo_only, &echo_on}}) {
    const auto out_p = frame_power(c.run->lane, 320, frames, lag_on);
    std::vector<bool> none(frames, false);
    auto e = echo_figures(echo_p, out_p, echo_on, c.run == &talk ? near_on : none, 50);
    std::printf("%s\n", c.name);
    print_erle_row(e, 30);
  }

  if (!o.dump.empty()) {
    std::filesystem::create_directories(o.dump);
    const std::filesystem::path d = o.dump;
    write_raw(d / "mic_echo.raw", mic_echo);
    write_raw(d / "far16.raw", far16);
    write_raw(d / "lane_base.raw", base.lane);
    write_raw(d / "lane_phones.raw", phones.lane);
    write_raw(d / "lane_echo.raw", talk.lane);
    write_raw(d / "lane_echo_only.raw", echo_only.lane);
  }
  return 0;
}
