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

/** The first wait before a refused write is tried again, and the longest. */
export const KV_RETRY_FIRST_MS = 2_000;
export const KV_RETRY_MAX_MS = 60_000;

/**
 * A store whose refused writes are not lost: the vault refuses a write whose
 * file another process holds locked past the wait, and the session it carried
 * would be gone at the next start. The caller still hears of the refusal; the
 * newest write of each key is kept, read back by `get`, and tried again (the
 * waits doubling up to a minute) until the store takes it or a later write of
 * the same key replaces it.
 */
export function keepingWrites(
  inner: Kv,
  timer: { set(f: () => void, ms: number): unknown } = { set: (f, ms) => setTimeout(f, ms) },
): Kv {
  // Per key: the value to write, or null to remove it.
  const held = new Map<string, string | null>();
  let wait = KV_RETRY_FIRST_MS;
  let armed = false;
  const retry = () => {
    armed = false;
    const due = [...held];
    void Promise.all(
      due.map(async ([key, value]) => {
        try {
          const n = newest.get(key);
          await (value === null ? inner.remove(key) : inner.set(key, value));
          // A write made meanwhile went to the store itself, or is held in its turn.
          if (newest.get(key) === n && held.get(key) === value) held.delete(key);
          return true;
        } catch {
          return false;
        }
      }),
    ).then((done) => {
      wait = done.every(Boolean) ? KV_RETRY_FIRST_MS : Math.min(wait * 2, KV_RETRY_MAX_MS);
      arm();
    });
  };
  const arm = () => {
    if (armed || held.size === 0) return;
    armed = true;
    timer.set(retry, wait);
  };
  // The number of each key's newest write: an older write that fails late is not held.
  const newest = new Map<string, number>();
  let count = 0;
  const write = async (key: string, value: string | null) => {
    const n = ++count;
    newest.set(key, n);
    held.delete(key);
    try {
      await (value === null ? inner.remove(key) : inner.set(key, value));
    } catch (e) {
      if (newest.get(key) === n) held.set(key, value);
      console.warn(`[kv] ${key}: not stored yet (${e instanceof Error ? e.message : String(e)}); trying again`);
      arm();
      throw e;
    }
  };
  return {
    async get(key) {
      if (held.has(key)) return held.get(key) ?? null;
      return inner.get(key);
    },
    set: (key, value) => write(key, value),
    remove: (key) => write(key, null),
  };
}

const vaultStore: Kv = {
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

export const vaultKv: Kv = keepingWrites(vaultStore);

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
