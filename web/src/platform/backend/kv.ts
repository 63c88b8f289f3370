// The native vault as the back ends' key-value storage: one sign-in session
// for every window, surviving restarts. Outside the application there is no
// vault: values live in the page's memory and end with it.
import { NativeBridge, inShell } from "../bridge";

export interface Kv {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

const pageMemory = new Map<string, string>();

export const vaultKv: Kv = {
  async get(key) {
    if (!inShell) return pageMemory.get(key) ?? null;
    const v = await NativeBridge.kvGet(key);
    return typeof v === "string" ? v : null;
  },
  async set(key, value) {
    if (inShell) await NativeBridge.kvSet(key, value);
    else pageMemory.set(key, value);
  },
  async remove(key) {
    if (inShell) await NativeBridge.kvRemove(key);
    else pageMemory.delete(key);
  },
};

export const SESSION_START_KEY = "vt-session-start";
/** When a sign-in was last started in this application (unix seconds). */
export const SIGNIN_PENDING_KEY = "vt-signin-pending";
/**
 * How long a started sign-in waits for its callback link: the e-mail link's
 * own lifetime; the browser flows come back within minutes.
 */
export const SIGNIN_PENDING_S = 3600;

/**
 * Callback links are accepted only while a sign-in started here is waiting
 * for one. Otherwise any page or program could hand the application a link
 * that signs it into an account the user never chose.
 */
export const pendingSignIn = {
  async begin(kv: Kv, nowS: number): Promise<void> {
    try {
      await kv.set(SIGNIN_PENDING_KEY, String(nowS));
    } catch {
      /* a vault that cannot store simply refuses the callback later */
    }
  },
  async isPending(kv: Kv, nowS: number): Promise<boolean> {
    let v: string | null = null;
    try {
      v = await kv.get(SIGNIN_PENDING_KEY);
    } catch {
      return false;
    }
    const at = Number(v ?? "");
    return Number.isFinite(at) && at > 0 && at <= nowS + 60 && nowS - at <= SIGNIN_PENDING_S;
  },
  async end(kv: Kv): Promise<void> {
    try {
      await kv.remove(SIGNIN_PENDING_KEY);
    } catch {
      /* ignored */
    }
  },
};
