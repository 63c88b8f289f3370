// The settings column and the pieces other windows take from it.
export { SettingsContent, useDevicePoll, useAppVersion, type SettingsContentProps } from "./SettingsContent";
export { SettingsApp } from "../../../windows/settings/SettingsApp";
export { chordKeyName, normalizeChord, ChordRecorder } from "./sections/chord";
export { ShortcutRecorder } from "./sections/ShortcutSection";
export { openWebPage, startIslandTour, ISLAND_POP_KEY } from "./sections/general";
export { useUpdater, type Updater } from "../../updates/useUpdater";
export { UpdateCard, AboutSection } from "../../updates/UpdateViews";
export { updatePercent, updateProgressText } from "../../updates/updater";
