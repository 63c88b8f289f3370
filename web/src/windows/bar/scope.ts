// What the bar's views read: each concern's state as BarApp mounted it, and
// the action table (`bar`) that every button, menu, key and request runs.
// BarApp provides it; a view takes what it needs with useBarScope().
import { createContext, useContext } from "react";
import type { Settings } from "../../platform/types";
import type { SystemLocale } from "../../platform/i18n/useSystemLocale";
import type { Account } from "../../features/account/useBackend";
import type { OnlyMeSlot } from "../../features/language";
import type { UseSettings } from "../../features/settings";
import type { OrgBrand } from "../../platform/backend/org";
import type { TextKey } from "../../platform/i18n/texts";
import type { useNotifications } from "../../features/notifications";
import type { BarControls } from "../../ui/bar/plugin";
import type { IssueActions } from "./issues/IssueViews";
import type { BarEngine } from "./engine/useBarEngine";
import type { VoiceMode } from "./engine/restarts";
import type { CaptionPlace } from "./captions/barCaptions";
import type { Island } from "./state/island";
import type { Surfaces } from "./state/surfaces";
import type { BarUpdates } from "./state/updates";
import type { WindowSize } from "./window/useWindowSize";
import type { BarTour } from "./tour/barTour";
import type { BackgroundDuties } from "./duties/useBackgroundDuties";
import type { Neighbours } from "./duties/neighbours";
import type { Me } from "./menus/Menus";

export interface BarScope extends BarEngine {
  /** The action table with the bar's controls. */
  bar: BarControls;
  settings: Settings;
  update: UseSettings["update"];
  loaded: boolean;
  system: SystemLocale;
  account: Account;
  near: Neighbours;
  island: Island;
  surfaces: Surfaces;
  size: WindowSize;
  captions: CaptionPlace;
  langs: { mine: string; target: string };
  /** The voice mode in force ("translated" unless stored otherwise). */
  voiceMode: string;
  /** The label of the user's voice choice ("" when it has none). */
  voiceLabel: string;
  switchVoiceMode: (mode: VoiceMode) => void;
  tour: BarTour;
  updates: BarUpdates;
  duties: BackgroundDuties;
  notes: ReturnType<typeof useNotifications>;
  me: Me | null;
  brand: OrgBrand | null;
  /** The toast line under the island, if one shows. */
  toast: string | null;
  /** The application's version (app_info, or the preview's parameter). */
  version: string;
  onlyMe: OnlyMeSlot | null;
  issueActions: IssueActions;
  /** Copies a text and shows a toast once it is copied. */
  copy: (text: string, toastKey: TextKey) => void;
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
