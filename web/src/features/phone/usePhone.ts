// The bar's one phone model, wired to the shell, the shared cache and the
// page's audio, and the hook that feeds it the account, the engine and the
// languages.
import { useEffect, useMemo } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import {
  cacheKey,
  cacheEpoch,
  cacheStorage,
  readEntry,
  releaseLock,
  subscribeCache,
  takeLock,
  putEntry,
  storedOrg,
} from "../../platform/cache";
import { clientLog } from "../../platform/log";
import { useStore } from "../../platform/store";
import type { SalaJoin } from "../../platform/types";
import { PhoneApi } from "./api";
import { ACCESS_ENTRY, PhoneModel, type PhoneCache, type PhonePort, type PhoneView, type ToneKind } from "./model";
import type { PhoneAccess } from "./records";

/** A tone: 440 Hz and 480 Hz through one gain switched on a 20-cycle schedule from 50 ms on. */
const TONES: Record<ToneKind, { period: number; on: number; level: number }> = {
  ringback: { period: 6, on: 2, level: 0.06 },
  ring: { period: 3, on: 1, level: 0.09 },
};

export function playTone(kind: ToneKind): (() => void) | null {
  const Ctx =
    typeof window === "undefined"
      ? undefined
      : (window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext);
  if (!Ctx) return null;
  let ctx: AudioContext;
  try {
    ctx = new Ctx();
  } catch {
    return null;
  }
  const t = TONES[kind];
  const gain = ctx.createGain();
  gain.gain.value = 0;
  gain.connect(ctx.destination);
  const start = ctx.currentTime + 0.05;
  for (const f of [440, 480]) {
    const o = ctx.createOscillator();
    o.frequency.value = f;
    o.connect(gain);
    o.start();
  }
  for (let i = 0; i < 20; i++) {
    const at = start + i * t.period;
    gain.gain.setValueAtTime(t.level, at);
    gain.gain.setValueAtTime(0, at + t.on);
  }
  return () => void ctx.close().catch(() => {});
}

const sharedCache: PhoneCache = {
  // The scope carries the generation it was taken in: the model takes it before asking, so an
  // answer that comes after a sign-out is not written.
  scope: (userId) => ({ userId, orgId: storedOrg(cacheStorage(), userId), epoch: cacheEpoch() }),
  read: (scope) => {
    const e = readEntry<PhoneAccess>(cacheStorage(), cacheKey(scope, ACCESS_ENTRY));
    return e ? { value: e.v, at: e.at } : null;
  },
  write: (scope, value, at) => void putEntry(cacheKey(scope, ACCESS_ENTRY), value, at, scope.epoch),
  takeLock: (scope, at) => takeLock(cacheStorage(), cacheKey(scope, ACCESS_ENTRY), at),
  releaseLock: (scope) => releaseLock(cacheStorage(), cacheKey(scope, ACCESS_ENTRY)),
  subscribe: (scope, onChange) => {
    const key = cacheKey(scope, ACCESS_ENTRY);
    return subscribeCache((k) => {
      if (k === key || k === "*") onChange();
    });
  },
};

export function shellPhonePort(): PhonePort {
  return {
    inShell,
    now: () => Date.now(),
    storage: cacheStorage(),
    cache: sharedCache,
    setMicMuted: (m) => NativeBridge.setMicMuted(m),
    openUrl: (url) => {
      if (inShell) void NativeBridge.openUrl(url).catch(() => {});
      else window.open(url, "_blank", "noopener");
    },
    log: (level, event, message, context) => clientLog(level, event, message, context),
    tone: playTone,
    api: (webUrl, token) => new PhoneApi(webUrl, token),
  };
}

let barModel: PhoneModel | null = null;

/** The bar page's phone model, made at first use. */
export function phoneModel(): PhoneModel {
  if (!barModel) barModel = new PhoneModel(shellPhonePort());
  return barModel;
}

type PhoneActions = Pick<
  PhoneModel,
  | "checkReason"
  | "open"
  | "openVerify"
  | "openRent"
  | "setFromId"
  | "setTab"
  | "setNumber"
  | "press"
  | "backspace"
  | "toggleLangPick"
  | "loadContacts"
  | "loadRecent"
  | "clearIssue"
  | "dial"
  | "confirmStepUp"
  | "cancelStepUp"
  | "hangup"
  | "dismiss"
  | "toggleMute"
  | "toggleRec"
  | "dtmf"
  | "saveContact"
  | "answer"
  | "decline"
>;

/** The model's picture and its actions: what every phone view is given. */
export type Phone = PhoneView &
  PhoneActions & {
    /** The phone's own preview captions outside the shell; none inside it. */
    previewCaptions: null;
  };

function actionsOf(m: PhoneModel): PhoneActions {
  return {
    checkReason: m.checkReason,
    open: m.open,
    openVerify: m.openVerify,
    openRent: m.openRent,
    setFromId: m.setFromId,
    setTab: m.setTab,
    setNumber: m.setNumber,
    press: m.press,
    backspace: m.backspace,
    toggleLangPick: m.toggleLangPick,
    loadContacts: m.loadContacts,
    loadRecent: m.loadRecent,
    clearIssue: m.clearIssue,
    dial: m.dial,
    confirmStepUp: m.confirmStepUp,
    cancelStepUp: m.cancelStepUp,
    hangup: m.hangup,
    dismiss: m.dismiss,
    toggleMute: m.toggleMute,
    toggleRec: m.toggleRec,
    dtmf: m.dtmf,
    saveContact: m.saveContact,
    answer: m.answer,
    decline: m.decline,
  };
}

/** Reads the model (every view but the one that feeds it). */
export function usePhoneModel(model: PhoneModel = phoneModel()): Phone {
  const view = useStore(model);
  const actions = useMemo(() => actionsOf(model), [model]);
  return useMemo(() => ({ ...view, ...actions, previewCaptions: null }), [view, actions]);
}

export interface PhoneAccountInput {
  user: { id: string } | null;
  backend: unknown;
  mode: string;
  webUrl: string;
  verifyMfa: (code: string) => Promise<void>;
}

export interface PhoneEngineInput {
  state: { status: string; micMuted: boolean };
  salaJoin: SalaJoin | null;
  startSala: (join: SalaJoin) => Promise<unknown>;
  leaveSala: () => Promise<unknown>;
}

/**
 * The model fed by the bar: the account (its user, hosted back end and web
 * address), the engine (status, microphone, room join), the bar's own and
 * target languages and the profile's display name.
 */
export function usePhone(
  account: PhoneAccountInput,
  engine: PhoneEngineInput,
  mine: string,
  theirs: string,
  displayName: string,
  model: PhoneModel = phoneModel(),
): Phone {
  const userId = account.user?.id ?? null;
  const hosted = account.mode === "supabase";
  const { backend, webUrl, verifyMfa } = account;
  const { status, micMuted } = engine.state;
  const { salaJoin, startSala, leaveSala } = engine;
  useEffect(() => {
    model.setInputs({
      account: {
        userId,
        backend: hosted ? (backend as never) : null,
        hosted,
        webUrl,
        verifyMfa,
      },
      engine: { status, micMuted, salaJoin, startSala, leaveSala },
      mine,
      theirs,
      displayName,
    });
  }, [
    model,
    userId,
    hosted,
    backend,
    webUrl,
    verifyMfa,
    status,
    micMuted,
    salaJoin,
    startSala,
    leaveSala,
    mine,
    theirs,
    displayName,
  ]);
  return usePhoneModel(model);
}

/** A part of the model's picture; renders again only when `same` finds it changed. */
export function usePhoneSelection<T>(
  select: (v: PhoneView) => T,
  same: (a: T, b: T) => boolean,
  model: PhoneModel = phoneModel(),
): T {
  return useStore(model, select, same);
}
