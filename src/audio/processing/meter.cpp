/*
 * Turns 16-bit mono samples into short level histories and rates a microphone from them. Samples
 * fed to a meter are summed into 20 ms blocks, marked for clipping and, where a detector exists,
 * for voice, and kept in a bounded ring. The rating reads that ring: a low percentile gives the
 * quiet level, blocks well above it count as speech, and the gap between the two decides the
 * verdict. The level window is separate and keeps its own maxima between calls.
 */
#include "audio/processing/meter.hpp"

#include "audio/processing/convert.hpp"
#include "base/common/json.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

// The inner floor keeps log10 away from zero. Silence would give -180 dB there, so the outer floor
// sets the result; an RMS of one 16-bit step (1/32768, about -90.3 dB) also reads -90.
float level_db(double x) {
  const float db = static_cast<float>(20.0 * std::log10(std::max(x, 1e-9)));
  return std::max(db, -90.0f);
}

std::optional<float> percentile(std::vector<float> values, float p) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const float pos = static_cast<float>(values.size() - 1) * p;
  // Nearest rank, no interpolation: 400 values at p = 0.1 give 39.9, so index 40.
  const size_t idx = std::min(static_cast<size_t>(std::round(pos)), values.size() - 1);
  return values[idx];
}

std::optional<LevelReading> update_level_window(LevelWindow& w, std::span<const int16_t> samples, double now) {
  // An empty block neither starts nor closes a window, even when the period has elapsed.
  if (samples.empty()) return std::nullopt;
  double sq = 0.0;
  uint32_t peak = 0;
  for (int16_t s : samples) {
    sq += static_cast<double>(s) * static_cast<double>(s);
    // Widened before abs, because 32768 does not fit in int16_t.
    peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(s))));
  }
  const float rms = static_cast<float>(std::sqrt(sq / static_cast<double>(samples.size()))) * (1.0f / 32768.0f);
  const float rms_db = std::max(20.0f * std::log10(std::max(rms, 1e-9f)), -90.0f);
  const float peak_db =
      std::max(20.0f * std::log10(std::max(static_cast<float>(peak) * (1.0f / 32768.0f), 1e-9f)), -90.0f);
  w.max_rms_db = std::max(w.max_rms_db, rms_db);
  w.max_peak_db = std::max(w.max_peak_db, peak_db);
  w.clip = w.clip || peak > 31999;
  if (!w.start) w.start = now;
  // The block that closes the window is already in its maxima. The next window starts at this
  // block's time, so late calls lengthen a window rather than produce several.
  if (now - *w.start >= w.period) {
    LevelReading r{w.max_rms_db, w.max_peak_db, w.clip};
    w.last_rms_db = r.rms_db;
    w.last_peak_db = r.peak_db;
    w.last_clip = r.clip;
    w.max_rms_db = -90.0f;
    w.max_peak_db = -90.0f;
    w.clip = false;
    w.start = now;
    return r;
  }
  return std::nullopt;
}

void BlockHistory::push(LevelBlock b, size_t max) {
  if (max > cap_) {
    // One slot more than the limit lets push append first and drop the oldest afterwards. Entries
    // are copied oldest first through the old head, so the head can restart at 0.
    std::vector<LevelBlock> nb(max + 1);
    for (size_t i = 0; i < size_; ++i) nb[i] = (*this)[i];
    buf_.swap(nb);
    head_ = 0;
    cap_ = max;
  }
  const size_t n = buf_.size();
  if (size_ < n) {
    buf_[(head_ + size_) % n] = b;
    ++size_;
  } else {
    buf_[head_] = b;  // full ring (only after a shorter limit): overwrite the oldest
    head_ = (head_ + 1) % n;
  }
  // A limit lower than on the previous call drops several blocks at once.
  while (size_ > max) {
    head_ = (head_ + 1) % n;
    --size_;
  }
}

MicMeter new_mic_meter(uint32_t rate) {
  MicMeter m;
  // 20 ms of samples: 960 at 48000 Hz. At least 1, since a length of 0 would never match the count
  // in feed and no block would close.
  m.block_len = rate / 50 >= 2 ? rate / 50 : 1;
  m.frame.reserve(DenoiseState::kFrame);
  m.out.assign(DenoiseState::kFrame, 0.0f);
  if (rate == 48000) m.detector = std::make_unique<DenoiseState>();
  return m;
}

namespace {

void feed(MicMeter& m, std::span<const int16_t> samples, std::vector<int16_t>* denoised) {
  for (int16_t s : samples) {
    m.sum += static_cast<double>(s) * static_cast<double>(s);
    m.count += 1;
    if (s >= 32000 || s <= -32000) m.clipped = true;
    if (m.detector) {
      m.frame.push_back(static_cast<float>(s));
      // At 48 kHz two detector frames fill one block. This runs before the block check, so the
      // frame ending on a block's last sample still counts towards that block.
      if (m.frame.size() == DenoiseState::kFrame) {
        const float p = m.detector->process_frame(m.frame, m.out);
        if (!std::isnan(p)) m.max_prob = std::max(m.max_prob, p);
        if (denoised)
          for (float v : m.out) denoised->push_back(f32_to_i16_rounded(v));
        m.frame.clear();
      }
    }
    if (m.count == m.block_len) {
      const double rms = std::sqrt(m.sum / static_cast<double>(m.count)) * (1.0 / 32768.0);
      // Without the detector's voice verdict the probability stops at 0.5, so 0.6 needs that
      // verdict and a speech band at least 6.6 dB above the noise estimate.
      m.blocks.push(LevelBlock{level_db(rms), static_cast<uint8_t>(m.clipped ? 1 : 0),
                               static_cast<uint8_t>(m.max_prob >= 0.6f ? 1 : 0)},
                    static_cast<size_t>(m.max_blocks));
      m.sum = 0.0;
      m.count = 0;
      m.max_prob = 0.0f;
      m.clipped = false;
    }
  }
}

}  // namespace

void feed_mic_meter(MicMeter& m, std::span<const int16_t> samples) { feed(m, samples, nullptr); }

void feed_mic_meter(MicMeter& m, std::span<const int16_t> samples, std::vector<int16_t>& denoised) {
  feed(m, samples, &denoised);
}

namespace {

std::vector<float> dbs_where(const MicMeter& m, auto pred) {
  std::vector<float> v;
  v.reserve(m.blocks.size());
  for (size_t i = 0; i < m.blocks.size(); ++i)
    if (pred(m.blocks[i])) v.push_back(m.blocks[i].db);
  return v;
}

}  // namespace

std::optional<float> low_percentile_db(const MicMeter& m) {
  return percentile(dbs_where(m, [](const LevelBlock&) { return true; }), 0.1f);
}

std::optional<float> noise_floor_db(const MicMeter& m) {
  auto p10 = low_percentile_db(m);
  if (!p10) return std::nullopt;
  if (!m.detector) return p10;
  auto quiet = dbs_where(m, [](const LevelBlock& b) { return b.voice == 0; });
  // With at least 20 voiceless blocks (0.4 s), their lower quartile is the floor; with fewer, the
  // 10th percentile of all blocks stands in.
  if (quiet.size() >= 20) return percentile(std::move(quiet), 0.25f);
  return p10;
}

std::vector<LevelBlock> speech_blocks(const MicMeter& m) {
  std::vector<LevelBlock> out;
  auto p10 = low_percentile_db(m);
  if (!p10) return out;
  for (size_t i = 0; i < m.blocks.size(); ++i) {
    const LevelBlock& b = m.blocks[i];
    // Without a detector, level alone has to separate speech, so the margin over the quiet level
    // is wider.
    const bool speech = m.detector ? (b.voice != 0 && b.db > *p10 + 6.0f) : (b.db > *p10 + 9.0f);
    if (speech) out.push_back(b);
  }
  return out;
}

const char* mic_level_text(MicLevel l) {
  switch (l) {
    case MicLevel::Good: return "good";
    case MicLevel::Fair: return "fair";
    case MicLevel::Poor: return "poor";
  }
  return "poor";
}

const char* mic_reason_text(MicReason r) {
  switch (r) {
    case MicReason::None: return "none";
    case MicReason::Quiet: return "quiet";
    case MicReason::Noise: return "noise";
    case MicReason::Clip: return "clip";
  }
  return "none";
}

ojson to_json(const MicQuality& q) {
  ojson j = ojson::object();
  j["voiceDb"] = f32_view_o(q.voice_db);
  j["noiseDb"] = f32_view_o(q.noise_db);
  j["snrDb"] = f32_view_o(q.snr_db);
  j["speechS"] = f32_view_o(q.speech_s);
  j["clipped"] = f32_view_o(q.clipped);
  j["level"] = mic_level_text(q.level);
  j["reason"] = mic_reason_text(q.reason);
  return j;
}

ojson to_json(const std::optional<MicQuality>& q) { return q ? to_json(*q) : ojson(nullptr); }

std::optional<MicQuality> assess_mic_quality(const MicMeter& m) {
  // 80 blocks are 1.6 s of history; the 40 speech blocks required below are 0.8 s.
  if (m.blocks.size() < 80) return std::nullopt;
  auto noise = noise_floor_db(m);
  if (!noise) return std::nullopt;
  const auto speech = speech_blocks(m);
  if (speech.size() < 40) return std::nullopt;
  size_t clipped_n = 0;
  std::vector<float> dbs;
  dbs.reserve(speech.size());
  for (const auto& b : speech) {
    clipped_n += b.clipped ? 1 : 0;
    dbs.push_back(b.db);
  }
  MicQuality q;
  q.clipped = static_cast<float>(clipped_n) / static_cast<float>(speech.size());
  q.voice_db = *percentile(std::move(dbs), 0.8f);
  q.noise_db = *noise;
  q.snr_db = q.voice_db - q.noise_db;
  q.speech_s = static_cast<float>(speech.size()) * 0.02f;
  const float lo = m.raw ? 15.0f : 22.0f;
  const float hi = m.raw ? 21.0f : 30.0f;
  // The first match wins, so order matters: clipping hides the other reasons, and both Poor cases
  // come before the milder Fair ones. Voice at -38 dB over noise at -62 dB (24 dB apart, not raw)
  // passes the Poor limits and ends as Quiet, Fair, although 24 is also below 30.
  if (q.clipped > 0.05f) {
    q.reason = MicReason::Clip;
    q.level = MicLevel::Fair;
  } else if (q.voice_db < -42.0f) {
    q.reason = MicReason::Quiet;
    q.level = MicLevel::Poor;
  } else if (q.snr_db < lo) {
    q.reason = MicReason::Noise;
    q.level = MicLevel::Poor;
  } else if (q.voice_db < -34.0f) {
    q.reason = MicReason::Quiet;
    q.level = MicLevel::Fair;
  } else if (q.snr_db < hi) {
    q.reason = MicReason::Noise;
    q.level = MicLevel::Fair;
  } else {
    q.reason = MicReason::None;
    q.level = MicLevel::Good;
  }
  return q;
}

bool voice_in_recent_blocks(const MicMeter& m) {
  const size_t n = m.blocks.size();
  if (n < 3) return false;
  if (m.detector) {
    for (size_t i = n - 3; i < n; ++i)
      if (m.blocks[i].voice) return true;
    return false;
  }
  // At least three blocks exist here, so the percentile has a value.
  const float floor = *low_percentile_db(m);
  for (size_t i = n - 3; i < n; ++i)
    if (m.blocks[i].db > floor + 12.0f) return true;
  return false;
}

JoinedTakes join_good_takes(uint32_t rate, const std::map<uint64_t, CalibrationTake>& takes) {
  JoinedTakes out;
  const size_t gap = static_cast<size_t>(static_cast<float>(rate) * 0.3f);
  for (const auto& [idx, take] : takes) {
    if (take.verdict != "good") continue;
    // Tests the joined samples rather than the index, so skipped takes leave no leading or doubled
    // silence. The gap is not counted in speech_s.
    if (!out.samples.empty()) out.samples.insert(out.samples.end(), gap, 0);
    out.samples.insert(out.samples.end(), take.samples.begin(), take.samples.end());
    out.speech_s += take.speech_s;
  }
  return out;
}

}  // namespace velmora::audio
