// Subscriptions to the events the native side sends, and the two messages the
// windows pass between themselves ("vt://toast", "vt://swr"). Events are not
// replayed: a view pulls the current state with a command when it subscribes.
// Outside the application nothing is subscribed (an empty unsubscribe comes back).
import { useEffect } from "react";
import { shellApi, type Unlisten } from "./shell";
import type { DockSlot, EngineStatus, JsonObject, MeetingState, SessionStatus, Settings } from "./types";

export type { Unlisten } from "./shell";

export type Direction = "out" | "in" | "room";

/** The server's messages inside "vt://event", by their field type; the fields the views read. */
export type ServerMessage =
  | { type: "partial"; text?: string }
  | {
      type: "sentence";
      seq?: number;
      src?: string;
      dst?: string;
      reason?: string;
      latency?: JsonObject;
      src_lang?: string;
      mt_pending?: boolean;
    }
  | { type: "audio_start"; seq?: number }
  | { type: "audio_end"; seq?: number; duration_s?: number; latency?: unknown }
  | { type: "stats"; tts_chars?: number; [k: string]: unknown }
  | { type: "error"; stage?: string; message?: string; seq?: number; code?: string }
  | {
      type: "room";
      listeners?: number;
      langs?: string[];
      names?: { name: string; lang: string }[];
      visibility?: string;
    }
  | { type: "flushed" }
  | { type: "bye" }
  | { type: "ticket"; speaker_filter?: unknown }
  | { type: "speaker_filter"; state?: string }
  | { type: "status"; engines?: unknown; stage?: string; [k: string]: unknown }
  | { type: "lang_suggest"; speaks?: string }
  | { type: "ready"; [k: string]: unknown }
  | {
      type: "roster";
      participants?: RosterEntry[];
      langs?: string[];
      listeners?: number;
    }
  | { type: "speaking"; participant_id?: string; speaking?: boolean }
  | { type: "voice_state"; participant?: string; state?: string; progress_s?: number; need_s?: number }
  | {
      type: "caption";
      speaker?: string;
      final?: boolean;
      seq?: number;
      display_name?: string;
      src_lang?: string;
      lang?: string;
      text?: string;
      src?: string;
      self?: boolean;
    }
  | {
      type: "caption_tr";
      seq?: number;
      speaker?: string;
      src_lang?: string;
      src?: string;
      lang?: string;
      text?: string;
      translations?: Record<string, string>;
    };

export type RosterEntry = {
  participant_id: string;
  display_name: string;
  role: string;
  speaks: string | null;
  hears: string;
  owner: boolean;
  speaking: boolean;
  muted: boolean;
  agent: boolean;
  voice_state: unknown;
};

export type EngineEvent = { direction: Direction; event: ServerMessage };
export type PttState = { latched: boolean; releaseMs: number };
export type MeetingCaption = {
  seq: number;
  self: boolean;
  srcLang: string;
  lang: string;
  name: string;
  src: string;
  text: string;
};
export type PanelOpen = {
  kind?: string;
  mode?: string;
  room?: string;
  hear?: string;
  speak?: string;
  invalid?: boolean;
};
export type UpdateProgress = { stage: "download" | "install" | "restart"; downloaded: number; total: number };
export type SwrMessage = { key: string };
/** The sound server's devices after a change ("vt://devices"); monitors are among the sources. */
export type DevicesChange = {
  connected: boolean;
  sinks: { name: string; description: string }[];
  sources: { name: string; description: string }[];
  defaultSink: string;
  defaultSource: string;
  virtualMic: boolean;
};

/** Subscribes to `event`; the handler gets the payload. A failed subscription is ignored. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const api = shellApi();
  if (!api) return Promise.resolve(() => {});
  return api.listen<T>(event, (ev) => handler(ev.payload)).catch(() => () => {});
}

/** For the events the views read no payload of. */
function signal(event: string, handler: () => void): Promise<Unlisten> {
  return listen<unknown>(event, () => handler());
}

/** Broadcasts one of the windows' own messages to every window, this one included. */
export function broadcast(event: "vt://toast" | "vt://swr", payload: unknown): Promise<unknown> {
  const api = shellApi();
  if (!api) return Promise.resolve(null);
  return api.emit(event, payload).catch(() => null);
}

export const NativeEvents = {
  onState: (h: (s: EngineStatus) => void) => listen("vt://state", h),
  onSession: (h: (s: SessionStatus) => void) => listen("vt://session", h),
  onEvent: (h: (e: EngineEvent) => void) => listen("vt://event", h),
  onLog: (h: (line: string) => void) => listen("vt://log", h),
  /** The reopened device's name, or "" when the event names none. */
  onMicReopened: (h: (device: string) => void) =>
    listen<{ device?: unknown } | null>("vt://mic-reopened", (p) => h(typeof p?.device === "string" ? p.device : "")),
  /** null: the alert ended. */
  onAlert: (h: (text: string | null) => void) => listen("vt://alert", h),
  onPtt: (h: (p: PttState) => void) => listen("vt://ptt", h),
  onSettings: (h: (s: Settings) => void) => listen("vt://settings", h),
  onSettingsShown: (h: () => void) => signal("vt://settings-shown", h),
  onSettingsPanel: (h: () => void) => signal("vt://settings-panel", h),
  onDeepLink: (h: () => void) => signal("vt://deeplink", h),
  onAuth: (h: () => void) => signal("vt://auth", h),
  onSignOut: (h: () => void) => signal("vt://sign-out", h),
  /** The application's phase, as the native side stored it last. */
  onPhase: (h: (phase: string) => void) =>
    listen<unknown>("vt://phase", (p) => {
      if (typeof p === "string") h(p);
    }),
  onCreateRoom: (h: () => void) => signal("vt://create-room", h),
  onJoinRoom: (h: () => void) => signal("vt://join-room", h),
  onPhoneOpen: (h: () => void) => signal("vt://phone-open", h),
  onToast: (h: (text: string) => void) => listen("vt://toast", h),
  onSalaLink: (h: () => void) => signal("vt://sala-link", h),
  /** The caption mode the captions window was just shown for. */
  onCaptionMode: (h: (mode: string) => void) =>
    listen<unknown>("vt://caption-mode", (m) => {
      if (typeof m === "string") h(m);
    }),
  onMeeting: (h: (m: MeetingState) => void) => listen("vt://meeting", h),
  onMeetingClose: (h: () => void) => signal("vt://meeting-close", h),
  onMeetingCaption: (h: (c: MeetingCaption) => void) => listen("vt://meeting-caption", h),
  onDock: (h: (d: DockSlot) => void) => listen("vt://dock", h),
  /** The request, or {} when the event carries none. */
  onPanelOpen: (h: (p: PanelOpen) => void) => listen<PanelOpen | null>("vt://panel-open", (p) => h(p ?? {})),
  onUpdateProgress: (h: (p: UpdateProgress) => void) => listen("vt://update-progress", h),
  onSwr: (h: (m: SwrMessage) => void) => listen("vt://swr", h),
  /** A device plugged in or removed, another default, the virtual microphone or the server come or gone. */
  onDevices: (h: (d: DevicesChange) => void) => listen("vt://devices", h),
} as const;

/**
 * Collects the unsubscribe functions of one component. After close(), a
 * subscription that resolves late is unsubscribed at once.
 */
export class Subscriptions {
  private unlisten: Unlisten[] = [];
  private closed = false;

  add(pending: Promise<Unlisten>): void {
    pending.then(
      (u) => {
        if (this.closed) u();
        else this.unlisten.push(u);
      },
      () => {},
    );
  }

  close(): void {
    this.closed = true;
    for (const u of this.unlisten.splice(0)) u();
  }
}

/**
 * Subscribes while the component is mounted: `setup` adds its subscriptions
 * (it runs again when `deps` change).
 */
export function useNativeEvents(setup: (subs: Subscriptions) => void, deps: readonly unknown[]): void {
  useEffect(() => {
    const subs = new Subscriptions();
    setup(subs);
    return () => subs.close();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names the dependencies of its setup
  }, deps);
}
