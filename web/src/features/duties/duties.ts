// The bar's quiet duties besides the meeting-room pause: noticing a video call
// and offering to invite people, lowering the call's volume during a room,
// reporting presence, keeping the tray's colour current and configuring the
// remote log. Each is a small hook the bar mounts once; each ignores its
// failures except presence, which renews the session when it is refused.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import type { CallInfo } from "../../platform/types";
import { configureClientLog } from "../../platform/log";
import { callDetected, callOffered, duckKey, NO_CALL, trayTone, type CallOfferState, type TrayTone } from "./rules";

/** What the duties send to and ask of the native side. */
export interface DutiesPort {
  inShell: boolean;
  callDetect(): Promise<CallInfo | null>;
  setCallDuck(key: string | null): Promise<unknown>;
  setTrayTone(tone: TrayTone): Promise<unknown>;
  setTrayRoom(name: string | null): Promise<unknown>;
}

export const shellDutiesPort: DutiesPort = {
  inShell,
  callDetect: () => NativeBridge.callDetect(),
  setCallDuck: (key) => NativeBridge.setCallDuck(key),
  setTrayTone: (tone) => NativeBridge.setTrayTone(tone),
  setTrayRoom: (name) => NativeBridge.setTrayRoom(name),
};

export const CALL_DETECT_MS = 3000;

/**
 * Looks for a video-call application every 3 s while the island is open, a
 * room is active or the meeting window is open. A call seen for 20 s outside
 * any meeting is offered; in a meeting the call counts as dismissed.
 */
export function useCallOffer(
  p: { enabled: boolean; inMeeting: boolean },
  port: DutiesPort = shellDutiesPort,
): { key: string | null; offer: boolean; dismiss: () => void } {
  const [state, setState] = useState<CallOfferState>(NO_CALL);
  const [answeredAt, setAnsweredAt] = useState(0);
  const { enabled, inMeeting } = p;
  useEffect(() => {
    if (!enabled || !port.inShell) return;
    let live = true;
    const ask = () =>
      port.callDetect().then(
        (info) => {
          if (!live) return;
          const now = Date.now();
          setAnsweredAt(now);
          setState((s) => callDetected(s, info?.key || null, now));
        },
        () => {},
      );
    void ask();
    const t = setInterval(() => void ask(), CALL_DETECT_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [enabled, port]);
  // In a meeting the call there is the meeting's own: it is never offered, then or later.
  useEffect(() => {
    if (inMeeting && state.key && state.dismissed !== state.key) setState((s) => ({ ...s, dismissed: s.key }));
  }, [inMeeting, state.key, state.dismissed]);
  const dismiss = useCallback(() => setState((s) => (s.key ? { ...s, dismissed: s.key } : s)), []);
  return { key: state.key, offer: callOffered(state, answeredAt, inMeeting), dismiss };
}

/**
 * Lowers the detected call's volume while the user is in a room of ours, and
 * says once, on leaving, that the volume is back when it had been lowered.
 */
export function useCallDuck(
  p: {
    room: string;
    callKey: string | null;
    isPhoneRoom: (room: string) => boolean;
    duckOffRoom: string | null;
    /** The engine's room state reports the call lowered. */
    ducked: boolean;
    toast: (text: string) => void;
    leftText: string;
  },
  port: DutiesPort = shellDutiesPort,
): string | null {
  const key = duckKey(p);
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (!port.inShell || key === sent.current) return;
    sent.current = key;
    port.setCallDuck(key).catch(() => {});
  }, [key, port]);
  const wasDucked = useRef(false);
  const toast = useRef(p.toast);
  toast.current = p.toast;
  const text = useRef(p.leftText);
  text.current = p.leftText;
  const { room, ducked } = p;
  useEffect(() => {
    if (room && ducked) wasDucked.current = true;
    if (!room && wasDucked.current) {
      wasDucked.current = false;
      toast.current(text.current);
    }
  }, [room, ducked]);
  return key;
}

export interface PresenceAccount {
  mode: string;
  user: unknown;
  webUrl: string;
  backend: { sendPresence?: (webUrl: string, p: { version: string; room: string | null }) => Promise<void> } | null;
  renewSession(): Promise<boolean>;
}

export const PRESENCE_MS = 60_000;

/** Tells the web application every minute that the desktop runs, and in which room. */
export function usePresence(account: PresenceAccount, version: string, room: string | null): void {
  const b = account.backend;
  const active = account.mode === "supabase" && !!account.user && !!b?.sendPresence && !!account.webUrl && !!version;
  const acct = useRef(account);
  acct.current = account;
  const webUrl = account.webUrl;
  useEffect(() => {
    if (!active || !b?.sendPresence) return;
    const send = () =>
      b.sendPresence!(webUrl, { version, room }).catch((e: unknown) => {
        const text = e instanceof Error ? e.message : String(e);
        if (text.includes("presence 401")) void acct.current.renewSession().catch(() => false);
      });
    void send();
    const t = setInterval(() => void send(), PRESENCE_MS);
    return () => clearInterval(t);
  }, [active, b, webUrl, version, room]);
}

/** Keeps the tray icon's colour with the engine: sent whenever it changes. */
export function useTrayTone(kind: string, connection: string | null, port: DutiesPort = shellDutiesPort): TrayTone {
  const tone = trayTone(kind, connection);
  const sent = useRef<TrayTone | null>(null);
  useEffect(() => {
    if (!port.inShell || tone === sent.current) return;
    sent.current = tone;
    port.setTrayTone(tone).catch(() => {
      if (sent.current === tone) sent.current = null;
    });
  }, [tone, port]);
  return tone;
}

export interface LogAccount {
  mode: string;
  webUrl: string;
  user: { accessToken?: string | null } | null;
}

/**
 * The page's remote log sends while the hosted back end and the web address
 * are known, with the signed-in user's current access token (none: the records
 * wait); otherwise it is off.
 */
export function useRemoteLog(account: LogAccount, version: string): void {
  const acct = useRef(account);
  acct.current = account;
  const on = account.mode === "supabase" && !!account.webUrl;
  const webUrl = account.webUrl;
  useEffect(() => {
    if (!on) {
      configureClientLog(null);
      return;
    }
    configureClientLog({
      webUrl,
      appVersion: version,
      token: async () => acct.current.user?.accessToken || null,
    });
  }, [on, webUrl, version]);
}
