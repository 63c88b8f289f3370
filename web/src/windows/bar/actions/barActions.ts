// The bar's own actions, beside the features' (../plugins): one record per
// thing the user can do, which the island's buttons, the menus, the keys
// (Escape, Enter for the tour) and the requests of the native side and of
// other windows all run by id (./useActionTable). A new action of the bar
// goes here; a feature's goes into its own bar plug-in.
import { useCallback, useEffect } from "react";
import { uiText } from "../../../platform/i18n/locale";
import type { TextKey } from "../../../platform/i18n/texts";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { Settings } from "../../../platform/types";
import type { Account } from "../../../features/account";
import type { UseEngineState } from "../../../features/engine";
import { setLangCardPage } from "../../../features/language";
import { openWebPage, ISLAND_POP_KEY } from "../../../features/preferences";
import { avatarPick, SETTINGS_FOCUS_KEY } from "../../../features/camera";
import { openMeetingFromBar, openRoomInBrowser } from "../../../features/meetings";
import type { BarControls, TableAction } from "../../../ui/bar/plugin";
import type { StartIssueApi } from "../issues/useStartIssue";
import type { IssueActions } from "../issues/IssueViews";
import type { BarView } from "../engine/barState";
import type { Island } from "../state/island";
import type { Surfaces } from "../state/surfaces";
import type { BarUpdates } from "../state/updates";
import type { BarTour } from "../tour/barTour";
import type { BackgroundDuties } from "../duties/useBackgroundDuties";

/** How long after the settings focus "mic" opens the panel its microphone row is scrolled into view. */
export const SCROLL_TO_MIC_MS = 450;

export type EscapeStep = "tour" | "panel" | "settings" | "collapse" | "hide";

/** What Escape closes: the tour's tip, then a card, then the settings panel; then it collapses, then hides. */
export function escapeStep(p: {
  tourTip: boolean;
  panel: boolean;
  settingsPanel: boolean;
  expanded: boolean;
}): EscapeStep {
  if (p.tourTip) return "tour";
  if (p.panel) return "panel";
  if (p.settingsPanel) return "settings";
  if (p.expanded) return "collapse";
  return "hide";
}

/** Whether nothing on the page has the focus (Enter then belongs to the tour). */
const nothingFocused = () => !document.activeElement || document.activeElement === document.body;

export interface BarActionInputs {
  engine: UseEngineState;
  issue: StartIssueApi;
  power: { power: () => void; signIn: () => Promise<void> };
  island: Island;
  surfaces: Surfaces;
  view: BarView;
  tour: BarTour;
  cycleCaptions: () => void;
  settings: Settings;
  update: (patch: Partial<Settings>) => void;
  updates: BarUpdates;
  duties: BackgroundDuties;
  account: Account;
  roomActive: boolean;
  quit: () => void;
}

/**
 * The bar's own actions: each id with what the user calls it (the label its
 * buttons and menu items show), and the key or native requests that run it.
 * What each one does is in `barActions`, under the same id.
 */
export const BAR_ACTIONS = {
  "bar.power": { label: "bar.on" },
  "bar.signIn": { label: "issue.auth.action" },
  "engine.restart": { label: "start.retry" },
  "issue.cancel": { label: "start.cancel" },
  "sound.settings": { label: "audio.system.open" },
  "bar.escape": { label: "island.close", shortcut: { key: "Escape" } },
  "island.toggle": { label: "island.toggle" },
  "island.collapse": { label: "island.collapse" },
  "island.hide": { label: "island.menu.hide" },
  "island.quit": { label: "island.menu.quit" },
  "menu.toggle": { label: "island.menu" },
  "opacity.open": { label: "bar.opacity" },
  "card.close": { label: "island.close" },
  "surface.close": { label: "island.close", requests: ["vt://settings-shown"] },
  "captions.cycle": { label: "captions.mode" },
  "settings.toggle": { label: "bar.settings" },
  "settings.close": { label: "bar.settings.close" },
  "settings.focus": { label: "bar.settings.panel", requests: ["vt://settings-panel"] },
  "settings.mic": { label: "issue.mic.pick" },
  "monitor.toggle": { label: "bar.monitor" },
  "monitor.open": { label: "hear.title" },
  "notifs.toggle": { label: "notif.title" },
  "lang.toggle": { label: "lang.card.title" },
  "lang.home": { label: "lang.card.title" },
  "lang.voice": { label: "voice.choice" },
  "lang.target": { label: "chip.target" },
  "voice.toggle": { label: "ctx.voice.title" },
  "lang.suggest.no": { label: "lang.suggest.no" },
  "lang.suggest.yes": { label: "lang.suggest.yes" },
  "profile.toggle": { label: "profile.title" },
  "profile.open": { label: "profile.title" },
  "account.web": { label: "island.profile" },
  "account.signOut": { label: "account.signOut" },
  "tour.start": { label: "tour.open" },
  "tour.next": { label: "tour.next", shortcut: { key: "Enter" } },
  "update.install": { label: "update.now" },
  "update.fromBell": { label: "notif.update.action" },
  "update.later": { label: "update.later" },
  "call.invite": { label: "meet.detect.invite" },
  "call.later": { label: "meet.detect.later" },
  "meeting.focus": { label: "meeting.back" },
  "meeting.leave": { label: "meeting.leave" },
  "meeting.dock": { label: "dock.attach" },
  "agenda.later": { label: "agenda.later" },
  "agenda.browser": { label: "agenda.browser" },
  "agenda.join": { label: "agenda.joinApp" },
} as const satisfies Record<string, Pick<TableAction, "label" | "shortcut" | "requests">>;

export type BarActionId = keyof typeof BAR_ACTIONS;

declare module "../../../ui/bar/plugin" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- its members are the table's ids
  interface BarActionIds extends Record<BarActionId, true> {}
}

/** What an action of the bar does now: whether it can run, and its run. */
type ActionBody = Pick<TableAction, "available" | "run">;

export function barActions(d: BarActionInputs): TableAction[] {
  const { island, surfaces, tour } = d;
  const { openSurface, setPop, setPanel } = surfaces;
  const hide = () => {
    if (inShell) NativeBridge.hideBar().catch(() => {});
  };

  // The tray's "Settings…", the microphone's buttons: the settings panel,
  // scrolled to the microphone when asked; a stored "avatar" focus asks the
  // camera's avatar picker instead.
  const settingsFocus = (focus?: "mic") => {
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(SETTINGS_FOCUS_KEY);
      localStorage.removeItem(SETTINGS_FOCUS_KEY);
    } catch {
      // No storage: nothing was asked through it.
    }
    if (stored === "avatar") return avatarPick.request();
    island.expand();
    setPanel(true);
    if (focus === "mic")
      setTimeout(
        () => document.getElementById("vt-mic")?.scrollIntoView({ block: "start", behavior: "smooth" }),
        SCROLL_TO_MIC_MS,
      );
  };
  // The language card on a page of it, never closing it.
  const langCard = (page: "voice" | "home" | "target") => {
    if (surfaces.pop !== "lang") setLangCardPage(page);
    island.expand();
    setPop("lang");
  };
  const soon = d.duties.agenda.soon;

  const does: Record<BarActionId, ActionBody> = {
    "bar.power": { run: d.power.power },
    "bar.signIn": { run: () => void d.power.signIn() },
    "engine.restart": { run: () => void d.engine.restart() },
    "issue.cancel": { run: d.issue.cancel },
    "sound.settings": { run: () => void NativeBridge.openSoundSettings().catch(() => {}) },
    "bar.escape": {
      run: () => {
        const step = escapeStep({
          tourTip: tour.tipShown,
          panel: surfaces.pop !== null,
          settingsPanel: surfaces.panelOpen,
          expanded: island.expanded,
        });
        if (step === "tour") tour.tour.finish();
        else if (step === "panel") setPop(null);
        else if (step === "settings") setPanel(false);
        else if (step === "collapse") island.collapse();
        else hide();
      },
    },
    "island.toggle": { run: island.toggle },
    "island.collapse": { run: island.collapse },
    "island.hide": {
      run: () => {
        openSurface(null);
        island.collapse();
        hide();
      },
    },
    "island.quit": { run: d.quit },
    "menu.toggle": { run: () => openSurface("close") },
    "opacity.open": { run: () => openSurface("opacity", false) },
    "card.close": { run: () => setPop(null) },
    "surface.close": { run: () => openSurface(null) },
    "captions.cycle": { run: d.cycleCaptions },
    "settings.toggle": { run: () => setPanel(!surfaces.panelOpen) },
    "settings.close": { run: () => setPanel(false) },
    "settings.focus": { run: () => settingsFocus() },
    "settings.mic": { run: () => settingsFocus("mic") },
    "monitor.toggle": {
      run: () => d.update({ monitor: { ...d.settings.monitor, enabled: !d.settings.monitor.enabled } }),
    },
    "monitor.open": { run: () => openSurface("monitor") },
    "notifs.toggle": { run: () => openSurface("notifs") },
    // The language chip: the compact form's opens the card, the island's toggles it.
    "lang.toggle": {
      run: () => {
        island.expand();
        if (d.view === null) setPop("lang");
        else openSurface("lang");
      },
    },
    "lang.home": { run: () => langCard("home") },
    "lang.voice": { run: () => langCard("voice") },
    // The room card's chip of the language the user's voice goes out in.
    "lang.target": { run: () => langCard("target") },
    // The context strip's voice: its page of the language card, toggled.
    "voice.toggle": {
      run: () => {
        if (surfaces.pop !== "lang") setLangCardPage("voice");
        openSurface("lang");
      },
    },
    "lang.suggest.no": { available: () => !!d.engine.langSuggest, run: d.engine.dismissLangSuggest },
    "lang.suggest.yes": {
      available: () => !!d.engine.langSuggest,
      run: () => {
        const code = d.engine.langSuggest;
        d.engine.dismissLangSuggest();
        d.update({ myLang: code });
        if (d.roomActive && inShell) NativeBridge.setSalaSpeaks(code).catch(() => {});
      },
    },
    // The profile button: the island's toggles the menu, the compact form's opens it.
    "profile.toggle": { run: () => openSurface("profile") },
    "profile.open": {
      run: () => {
        island.expand();
        setPop("profile");
      },
    },
    "account.web": {
      run: (bar) => {
        setPop(null);
        if (inShell) void openWebPage(d.account, "/", bar.toast);
        else window.open(d.account.webUrl || "/", "_blank", "noopener,noreferrer");
      },
    },
    "account.signOut": {
      run: () => {
        setPop(null);
        d.account.signOut().catch(() => {});
      },
    },
    "tour.start": { run: tour.start },
    "tour.next": { available: () => tour.tipShown && nothingFocused(), run: tour.tour.next },
    "update.install": { run: d.updates.install },
    "update.fromBell": {
      run: () => {
        setPop(null);
        d.updates.fromNotification();
      },
    },
    "update.later": { run: d.updates.later },
    // A video call seen outside any meeting: invite to a room, or not now.
    "call.invite": {
      run: (bar) => {
        d.duties.call.dismiss();
        island.expand();
        bar.run("sala.invite");
      },
    },
    "call.later": { run: d.duties.call.dismiss },
    // The meeting window and its strip.
    "meeting.focus": { run: d.duties.meeting.focus },
    "meeting.leave": { run: d.duties.meeting.leave },
    "meeting.dock": {
      run: () => void (d.duties.meeting.docked ? d.duties.meeting.release() : d.duties.meeting.attach()),
    },
    // The meeting about to start: later, in the browser, or in the meeting window.
    "agenda.later": { available: () => !!soon, run: () => d.duties.agenda.putOff(soon!.id) },
    "agenda.browser": { available: () => !!soon, run: (bar) => void openRoomInBrowser(soon!.id, bar.toast) },
    "agenda.join": { available: () => !!soon, run: (bar) => void openMeetingFromBar(bar, soon!.id) },
  };
  return (Object.keys(BAR_ACTIONS) as BarActionId[]).map((id) => ({ id, ...BAR_ACTIONS[id], ...does[id] }));
}

/**
 * Other windows ask the bar through the shared storage: "tour:…" starts the
 * tour, "lang:…" opens the language card's voice page. The request is taken
 * (removed) once run.
 */
export function useIslandPopRequests(bar: Pick<BarControls, "run">): void {
  const { run } = bar;
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== ISLAND_POP_KEY || !e.newValue) return;
      if (e.newValue.startsWith("tour:")) run("tour.start");
      else if (e.newValue.startsWith("lang:")) run("lang.voice");
      else return;
      try {
        localStorage.removeItem(ISLAND_POP_KEY);
      } catch {
        // Already gone or no storage: nothing to undo.
      }
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [run]);
}

/** Copies a text (the shell's clipboard, else the page's) and shows a toast once it is copied. */
export function useCopy(toast: (text: string) => void): (text: string, toastKey: TextKey) => void {
  return useCallback(
    (text: string, toastKey: TextKey) => {
      const done = () => toast(uiText(toastKey));
      if (inShell) NativeBridge.copyText(text).then(done, () => {});
      else navigator.clipboard?.writeText(text).then(done, () => {});
    },
    [toast],
  );
}

/** What the issue cards and pill do, through the table. */
export function issueActionsOf(bar: Pick<BarControls, "run" | "label">, copy: IssueActions["copy"]): IssueActions {
  return {
    label: bar.label,
    cancel: () => bar.run("issue.cancel"),
    power: () => bar.run("bar.power"),
    signIn: () => bar.run("bar.signIn"),
    restart: () => bar.run("engine.restart"),
    copy,
    openSoundSettings: () => bar.run("sound.settings"),
  };
}
