// How a feature plugs into the bar without editing it: a feature's bar.tsx
// exports a `BarPlugin` with its actions and its cards, and the bar finds every
// features/*/bar.tsx by itself.
//
// An action is one thing the user can do, named once by a typed id: its label
// feeds the button or menu item that shows it, its shortcut the bar's keyboard
// handling, and its requests the native events (the tray's menu, other
// windows) that ask for it. A card is a surface of the column under the island, opened by name.
// A feature may also add a button to the island's button group, a line under
// its command row, a pill to the collapsed island, and duties that run while
// the bar does.
import type { ComponentType } from "react";
import type { TextValues } from "../../platform/i18n/locale";
import type { TextKey } from "../../platform/i18n/texts";

/**
 * Every action id of the bar, each a key of this interface: the bar's own
 * table and each feature's plug-in add theirs (a `declare module` block beside
 * their records), so that running an id that no table holds does not compile,
 * nor does a record under an id nobody declared.
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- filled by declaration merging
export interface BarActionIds {}

/** An action's id: "<area>.<verb>", for example "phone.open". */
export type ActionId = keyof BarActionIds & string;

/** A key with its modifiers; `key` is compared without case for letters. */
export interface Shortcut {
  key: string;
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
}

/** What the bar lends its actions and cards. */
export interface BarControls {
  /** The one open surface: a card's id, "settings", or none. */
  surface: string | null;
  /** The island's full view ("transcript", "listening", "phone") or none for the compact form. */
  view: string | null;
  expanded: boolean;
  /** The tallest that a scrolling card may be, in CSS pixels. */
  maxPanelHeight: number;
  expand(): void;
  collapse(): void;
  /** Opens a surface (toggling it when it is open already, unless `toggle` is false); none closes. */
  openSurface(name: string | null, toggle?: boolean): void;
  toast(text: string): void;
  /** A meeting of the user's agenda starts within minutes (the meeting button says so). */
  meetingSoon: boolean;
  /** Runs an action of the table by id; an unavailable one does nothing. */
  run(id: ActionId): void;
  /** An action's label in the page's locale, with the values its text names. */
  label(id: ActionId, values?: TextValues): string;
}

/**
 * A round icon button of the island's button group (the camera, meeting,
 * phone and events buttons); the action's label is its accessible name and
 * tooltip. The bar's own bell, hearing and settings buttons follow the group.
 */
export interface BarButton {
  icon: ComponentType<{ size?: number }>;
  /** The tour's anchor on it ("camera", "meeting", "phone", "events"). */
  tour?: string;
  /** Its place in the group, left to right (camera 20, meeting 30, phone 40, events 50). */
  order?: number;
  /** Drawn as pressed (its card is open, its call is live…). */
  active?: (bar: BarControls) => boolean;
  /** Its accessible name and tooltip as things stand, in place of the action's label. */
  title?: (bar: BarControls) => string;
  /** A small accent dot on the button (something waits behind it). */
  dot?: (bar: BarControls) => boolean;
  /** Extra attributes of the button (markers such as data-sala-open). */
  attrs?: (bar: BarControls) => Record<string, string>;
}

/** What the action table runs: an action by id, on its shortcut and on its requests. */
export interface TableAction {
  /** Unique across the bar. */
  id: ActionId;
  /** What the user calls it: the text of the button or menu item that runs it. */
  label: TextKey;
  shortcut?: Shortcut;
  /** Native events that run it (the tray's menu items, other windows). */
  requests?: readonly string[];
  /** Whether it can run now; an unavailable action ignores its shortcut and requests. */
  available?: (bar: BarControls) => boolean;
  run: (bar: BarControls) => void;
}

/** A feature's action: the bar draws it as a button of the island's group or an item of a menu. */
export interface BarAction extends TableAction {
  /** The menu that lists it, if any. */
  menu?: "island" | "profile";
  /** A button of the island's button group, if any. */
  button?: BarButton;
}

export interface BarCard {
  /** The surface name that opens it, unique across the bar. */
  id: string;
  /** Width in CSS pixels (the column is 660 wide); 320 when not given. */
  width?: number;
  align?: "center" | "right";
  /** A card that scrolls is never taller than `maxPanelHeight`. */
  scrolls?: boolean;
  /** Whether it shows now; by default while its surface is open. */
  shows?: (bar: BarControls) => boolean;
  Card: ComponentType<{ bar: BarControls }>;
}

/**
 * A button of the island's button group that its feature draws itself (the
 * camera's, with its state's dot), placed among the actions' buttons by `order`.
 */
export interface BarDrawnButton {
  id: string;
  /**
   * Its place among the features' buttons, which follow the caption-mode
   * button: camera 20, meeting 30, phone 40, events 50, bell 60, hearing 70.
   */
  order: number;
  Button: ComponentType<{ bar: BarControls }>;
}

/** A one-line strip of the island's main view, under its command row, shown while `shows` says so. */
export interface BarLine {
  id: string;
  shows?: (bar: BarControls) => boolean;
  Line: ComponentType<{ bar: BarControls }>;
}

/**
 * What holds the collapsed island while it shows (a call, a room): drawn in
 * the island's status form beside the wave and the status dot. Of the pills
 * that show, the one with the lowest order is drawn (a call 10, the meeting
 * window 20, a room 30, the meeting-room pause 40).
 */
export interface BarPill {
  id: string;
  order: number;
  shows: (bar: BarControls) => boolean;
  Pill: ComponentType<{ bar: BarControls }>;
}

export interface BarPlugin {
  actions?: readonly BarAction[];
  cards?: readonly BarCard[];
  buttons?: readonly BarDrawnButton[];
  lines?: readonly BarLine[];
  pills?: readonly BarPill[];
  /**
   * Parts that draw nothing and run for the life of the bar: a feature's
   * background work that needs the bar's controls (following its own state
   * with the bar's surfaces, expanding the island when something arrives).
   */
  duties?: readonly ComponentType<{ bar: BarControls }>[];
}

/**
 * Typed identity, so that a plug-in file reads `export default defineBarPlugin({...})`.
 * Free of side effects: a page that imports a feature for something else leaves its plug-in out.
 */
/*#__NO_SIDE_EFFECTS__*/
export function defineBarPlugin(plugin: BarPlugin): BarPlugin {
  return plugin;
}

/** Whether a key press is the shortcut: the key and exactly the modifiers it names. */
export function matchesShortcut(
  s: Shortcut,
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey">,
): boolean {
  const key = s.key.length === 1 ? e.key.toLowerCase() === s.key.toLowerCase() : e.key === s.key;
  return key && e.ctrlKey === !!s.ctrl && e.altKey === !!s.alt && e.shiftKey === !!s.shift;
}
