// The texts the voice recorder and the calibration show alike: a voice's name
// when the user gives none, the recording tips and the quality card's words.
import { currentLocale, uiText } from "../../platform/i18n/locale";

export function defaultVoiceName(): string {
  return uiText("recorder.defaultName", { date: new Date().toLocaleDateString(currentLocale()) });
}

export const TIP_KEYS = [
  "recorder.tip.quiet",
  "recorder.tip.door",
  "recorder.tip.fan",
  "recorder.tip.distance",
  "recorder.tip.mic",
  "recorder.tip.normal",
] as const;

export function qualityCopy() {
  return {
    good: uiText("recorder.quality.good"),
    fair: uiText("recorder.quality.fair"),
    poor: uiText("recorder.quality.poor"),
    issues: {
      noisy: uiText("recorder.issue.noisy"),
      echo: uiText("recorder.issue.echo"),
      clipping: uiText("recorder.issue.clipping"),
      too_quiet: uiText("recorder.issue.too_quiet"),
      too_short: uiText("recorder.issue.too_short"),
    },
    rerecord: uiText("recorder.rerecord"),
    canContinue: uiText("recorder.quality.canContinue"),
  };
}
