#include "audio/processing/denoise.hpp"

#include "audio/processing/convert.hpp"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

namespace velmora::audio {
struct DenoiseState::Impl {
  SpeexPreprocessState* pre = nullptr;
  std::unique_ptr<webrtc::AudioProcessing> vad;
  webrtc::StreamConfig stream{48000, 1};
  // The detector works on 0-8 kHz: asked for 16 kHz out, the module resamples
  // the frame once instead of splitting it into three 8 kHz bands (and
  // converting each), which cost as much as the detector itself. Measured on
  // the recorded-speech cases of the tests, the voiced share of clear speech
  // stayed within 0.05 of what the band split gave (0.70-0.99), noise alone
  // still 0; the meter's cost per second of audio went from 6.4-7.0 ms to 4.7.
  webrtc::StreamConfig vad_out{16000, 1};
  std::vector<int16_t> pcm;
  std::vector<float> vad_buf;
  std::vector<int32_t> psd, noise_psd;
  size_t band_lo = 1;
  size_t band_bins = 0;

  Impl() {
    pre = speex_preprocess_state_init(static_cast<int>(kFrame), static_cast<int>(kRate));
    int on = 1, off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // The default ceiling (-15 dB) leaves steady noise clearly audible.
    int suppress_db = -30;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
    // Its own detector stays at its default (off); switching it, even off,
    // prints a warning.
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    int size = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_GET_PSD_SIZE, &size);
    psd.assign(static_cast<size_t>(std::max(size, 1)), 0);
    noise_psd.assign(psd.size(), 0);
    // Bins cover 0..24 kHz; the voiced part of speech sits between 300 Hz and
    // 4 kHz, while hum and rumble sit below it.
    band_lo = std::max<size_t>(1, psd.size() * 300 / 24000);
    band_bins = std::max<size_t>(band_lo + 1, psd.size() * 4000 / 24000);

    webrtc::Config cfg;
    vad.reset(webrtc::AudioProcessing::Create(cfg));
    if (vad) {
      vad->voice_detection()->Enable(true);
      vad->voice_detection()->set_likelihood(webrtc::VoiceDetection::kLowLikelihood);
      webrtc::ProcessingConfig pc;
      pc.input_stream() = stream;
      pc.output_stream() = vad_out;
      pc.reverse_input_stream() = webrtc::StreamConfig(16000, 1);
      pc.reverse_output_stream() = webrtc::StreamConfig(16000, 1);
      if (vad->Initialize(pc) != webrtc::AudioProcessing::kNoError) vad.reset();
    }
    pcm.assign(kFrame, 0);
    vad_buf.assign(kFrame, 0.0f);
  }
  ~Impl() {
    if (pre) speex_preprocess_state_destroy(pre);
  }
};

float voice_probability(float snr_db, bool detector_voice) {
  if (!(snr_db == snr_db)) return 0.0f;
  float p = std::clamp((snr_db - 3.0f) / 6.0f, 0.0f, 1.0f);
  return detector_voice ? p : p * 0.5f;
}

DenoiseState::DenoiseState() : impl_(std::make_unique<Impl>()) {}
DenoiseState::~DenoiseState() = default;

float DenoiseState::process_frame(std::span<const float> in, std::span<float> out) {
  if (in.size() != kFrame || out.size() != kFrame || !impl_->pre) return 0.0f;
  auto& m = *impl_;
  for (size_t i = 0; i < kFrame; ++i) {
    m.pcm[i] = f32_to_i16_rounded(in[i]);
    m.vad_buf[i] = static_cast<float>(m.pcm[i]) / 32768.0f;
  }
  bool voiced = true;
  if (m.vad) {
    float* p = m.vad_buf.data();
    if (m.vad->ProcessStream(&p, m.stream, m.vad_out, &p) == webrtc::AudioProcessing::kNoError)
      voiced = m.vad->voice_detection()->stream_has_voice();
  }
  speex_preprocess_run(m.pre, m.pcm.data());
  speex_preprocess_ctl(m.pre, SPEEX_PREPROCESS_GET_PSD, m.psd.data());
  speex_preprocess_ctl(m.pre, SPEEX_PREPROCESS_GET_NOISE_PSD, m.noise_psd.data());
  double sig = 0.0, noise = 0.0;
  for (size_t k = m.band_lo; k < m.band_bins && k < m.psd.size(); ++k) {
    sig += m.psd[k];
    noise += m.noise_psd[k];
  }
  last_snr_db_ = static_cast<float>(10.0 * std::log10((sig + 1.0) / (noise + 1.0)));
  last_vad_ = voiced;
  for (size_t i = 0; i < kFrame; ++i) out[i] = static_cast<float>(m.pcm[i]);
  return voice_probability(last_snr_db_, voiced);
}

}  // namespace velmora::audio
