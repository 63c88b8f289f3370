// The settings column: the sections the settings window shows, and the pieces
// other views take from it (the shortcut recorder, the island tour start).
export { SettingsContent, useDevicePoll, useAppVersion, type SettingsContentProps } from "./SettingsContent";
export { chordKeyName, normalizeChord, ChordRecorder } from "./sections/chord";
export { ShortcutRecorder } from "./sections/ShortcutSection";
export {
  openWebPage,
  startIslandTour,
  webPagesOffered,
  webPort,
  ISLAND_POP_KEY,
  type WebPort,
} from "./sections/general";
