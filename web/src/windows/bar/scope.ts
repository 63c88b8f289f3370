// What the bar's views hold: the action table that every button, menu, key and
// request runs, and handles that stay the same for the page's life (the
// picture, the toast, the window's boxes). BarApp provides them once; each view
// selects what it shows from the page's stores (the settings, the account, the
// bell) and from the picture, which holds what the bar's concerns make of them
// (the engine's bar state, the island and its open surface, the neighbours...),
// and renders again only when that changes. What decides whether a card or a
// pill shows is read from the picture alone, so that it agrees with itself.
import { createContext, useContext, type RefObject } from "react";
import { useStore, type ReadableStore } from "../../platform/store";
import type { SystemLocale } from "../../platform/i18n/useSystemLocale";
import type { OnlyMeSlot } from "../../features/language";
import type { OrgBrand } from "../../platform/backend/org";
import type { BarControls } from "../../ui/bar/plugin";
import type { ActionTable } from "./actions/useActionTable";
import type { IssueActions } from "./issues/IssueViews";
import type { BarEngine } from "./engine/useBarEngine";
import type { CaptionPlace } from "./captions/barCaptions";
import type { BarUpdates } from "./state/updates";
import type { BarTour } from "./tour/barTour";
import type { BackgroundDuties } from "./duties/useBackgroundDuties";
import type { Neighbours } from "./duties/neighbours";
import type { Me } from "./menus/Menus";

export type VoiceMode = "translated" | "original";

/** What the bar's concerns make of the page's state, as BarApp last derived it. */
export interface BarPicture extends BarEngine {
  /** The controls the features' cards, buttons, lines and pills are handed. */
  bar: BarControls;
  system: SystemLocale;
  near: Neighbours;
  /** The tallest that a scrolling card may be, in CSS pixels. */
  maxPanel: number;
  captions: CaptionPlace;
  langs: { mine: string; target: string };
  /** The voice mode in force ("translated" unless stored otherwise). */
  voiceMode: string;
  /** The label of the user's voice choice ("" when it has none). */
  voiceLabel: string;
  /** Stores a voice mode (a running translation is restarted for it natively). */
  switchVoiceMode: (mode: VoiceMode) => void;
  tour: BarTour;
  updates: BarUpdates;
  duties: BackgroundDuties;
  me: Me | null;
  brand: OrgBrand | null;
  /** The application's version (app_info, or the preview's parameter). */
  version: string;
  onlyMe: OnlyMeSlot | null;
}

export interface BarScope {
  /** The action table: an action run by id, and its label. */
  table: ActionTable;
  picture: ReadableStore<BarPicture>;
  /** The toast line under the island, if one shows. */
  toast: ReadableStore<string | null>;
  /** The content's and the island's boxes, and the measuring of the room for cards. */
  size: {
    contentRef: RefObject<HTMLDivElement | null>;
    islandRef: RefObject<HTMLDivElement | null>;
    measurePanel: () => Promise<void>;
  };
  /** What the issue cards and pill do (through the table), with the copying of their details. */
  issueActions: IssueActions;
  /** The page runs outside the shell and its preview says the button is enabled. */
  previewEnabled: boolean;
}

const Scope = createContext<BarScope | null>(null);
export const BarScopeProvider = Scope.Provider;

export function useBarScope(): BarScope {
  const s = useContext(Scope);
  if (!s) throw new Error("useBarScope must be used inside the bar");
  return s;
}

/**
 * What `select` reads of the bar's picture; the view renders again only when
 * `same` (Object.is unless given) finds the new selection different.
 */
export function useBar<T>(select: (p: BarPicture) => T, same?: (held: T, next: T) => boolean): T {
  return useStore(useBarScope().picture, select, same);
}

/**
 * The open surface: a card's id, "settings", the room entry "sala", or none;
 * as the picture holds it, so that it agrees with what decides the cards.
 */
export function useSurface(): string | null {
  return useBar((p) => p.bar.surface);
}
