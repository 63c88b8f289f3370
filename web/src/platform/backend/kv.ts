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
/**
 * How long a started sign-in waits for its callback link (seconds): the
 * browser flows come back within minutes.
 */
export const SIGNIN_PENDING_S = 600;

/**
 * Callback links are accepted only while a sign-in started by this page, in
 * this run of the application, is waiting for one. Otherwise any page or
 * program could hand the application a link that signs it into an account the
 * user never chose. The mark lives in the page's memory, so a restart ends it.
 */
export class PendingSignIn {
  private startedAt: number | null = null;

  begin(nowS: number): void {
    this.startedAt = nowS;
    console.log("[auth] login iniciado: aguardando o link de retorno");
  }

  isPending(nowS: number): boolean {
    const at = this.startedAt;
    return at !== null && nowS >= at - 60 && nowS - at <= SIGNIN_PENDING_S;
  }

  end(): void {
    this.startedAt = null;
  }
}
