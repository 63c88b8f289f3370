export { useSettings, useSettingsSelection, type UseSettings } from "./useSettings";
export {
  SettingsStore,
  settingsStore,
  SAVE_DELAY_MS,
  type SettingsChange,
  type SettingsPort,
  type SettingsSnapshot,
} from "./settingsStore";
export { ViewDefaults, viewDefaults, previewSettings, normalizeSettings, PLACEHOLDER_SERVER_URL } from "./viewDefaults";
export {
  CAPTION_MODES,
  normalizeCaptionMode,
  nextCaptionMode,
  captionPairLimit,
  type CaptionMode,
} from "./captionMode";
