// The page's account: the back end, the signed-in user and their account data,
// the voice choice, and what the native side needs to connect (`set_runtime`).
// One store per page, shared by every view that reads it (through
// `useBackend` or a selection with `useAccountSelection`), started by the
// first view that mounts. The store reaches the native side only through its
// port, so a test gives it a port of its own.
import { NativeBridge, inShell } from "../../platform/bridge";
import { NativeEvents } from "../../platform/events";
import { createStore } from "../../platform/store";
import type { AppInfo, RuntimeOverride } from "../../platform/types";
import { backendMode, getBackend, type Backend, type BackendMode } from "../../platform/backend";
import { reportSites } from "../../platform/sites";
import type { BackendUser, GenericPick, Profile, Voice, VoiceChoice } from "../../platform/backend/records";
import {
  advanceEpoch,
  cacheEpoch,
  cacheKey,
  cacheStorage,
  endAccountCache,
  isFresh,
  putEntry,
  readEntry,
  releaseLock,
  storedOrg,
  subscribeCache,
  takeLock,
} from "../../platform/cache";
import { effectiveChoice, engineVoiceId, readStoredChoice, storeChoice, VOICE_CHOICE_KEY } from "./voiceChoice";

export const ACCOUNT_FRESH_MS = 30_000;

/**
 * How often a read of the user that a sign-out overtook is made again: each
 * window that sees the sign-out moves the cache's generation once, so a few
 * rounds see it settle; the last read stands after that.
 */
const REREADS_AFTER_SIGN_OUT = 8;

export interface Pod {
  url: string;
  region: string;
  active: boolean;
}

export interface AccountData {
  profile: Profile | null;
  voices: Voice[];
  generic: GenericPick[];
}

export const EMPTY_ACCOUNT: AccountData = { profile: null, voices: [], generic: [] };

/** What the pages share in the cache: the account and the servers offered, so a window that reads the cache connects where the others do. */
type CachedAccount = AccountData & { pods?: Pod[] };

/** What the store asks of the native side. */
export interface AccountPort {
  inShell: boolean;
  appInfo(): Promise<AppInfo>;
  takeDeepLinks(): Promise<string[] | null>;
  authChanged(): Promise<unknown>;
  setRuntime(runtime: RuntimeOverride): Promise<unknown>;
  onAuth(h: () => void): Promise<() => void>;
  onDeepLink(h: () => void): Promise<() => void>;
  onSignOut(h: () => void): Promise<() => void>;
  /** The page's back end for the configuration the application reports ("" and "" outside it). */
  backend(url: string, anonKey: string): Promise<Backend>;
}

export const shellAccountPort: AccountPort = {
  inShell,
  appInfo: () => NativeBridge.appInfo(),
  takeDeepLinks: () => NativeBridge.takeDeepLinks(),
  authChanged: () => NativeBridge.authChanged(),
  setRuntime: (r) => NativeBridge.setRuntime(r),
  onAuth: (h) => NativeEvents.onAuth(h),
  onDeepLink: (h) => NativeEvents.onDeepLink(h),
  onSignOut: (h) => NativeEvents.onSignOut(h),
  backend: getBackend,
};

export interface AccountState {
  ready: boolean;
  mode: BackendMode;
  configMissing: boolean;
  info: AppInfo | null;
  backend: Backend | null;
  user: BackendUser | null;
  mfaPending: boolean;
  data: AccountData;
  pods: Pod[];
  stored: VoiceChoice | null;
  lastVoice: VoiceChoice | null;
  busy: boolean;
  error: string;
  authError: string;
}

/** The state with what follows from it, as the views read it. */
export interface AccountSnapshot extends AccountState {
  webUrl: string;
  profile: Profile | null;
  voices: Voice[];
  generic: GenericPick[];
  voiceChoice: VoiceChoice;
  voiceId: string;
  pod: Pod | null;
  podAuto: boolean;
  serverOverride: string;
  /** The translation server handed to the engine: the application's override, else the pod's address. */
  serverInUse: string;
}

const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function firstPod(pods: readonly Pod[], region?: string): Pod | null {
  const usable = pods.filter((p) => p.active && p.url.trim());
  if (region) {
    const r = usable.find((p) => p.region.toLowerCase() === region.toLowerCase());
    if (r) return r;
  }
  return usable[0] ?? null;
}

type Optional<T> = T extends (...a: infer A) => infer R ? (...a: A) => R : never;
export function has<K extends string>(b: Backend | null, name: K): b is Backend & Record<K, Optional<unknown>> {
  return !!b && typeof (b as unknown as Record<string, unknown>)[name] === "function";
}

export class AccountStore {
  private readonly store = createStore<AccountState>({
    ready: false,
    mode: "mock",
    configMissing: false,
    info: null,
    backend: null,
    user: null,
    mfaPending: false,
    data: EMPTY_ACCOUNT,
    pods: [],
    stored: readStoredChoice(),
    lastVoice: null,
    busy: false,
    error: "",
    authError: "",
  });
  /** The snapshot and the state it was derived from. */
  private derived: { from: AccountState; snap: AccountSnapshot } | null = null;
  private users = 0;
  private offs: (() => void)[] = [];
  private gen = 0;
  private started = false;
  private authOwned = false;
  private seenLinks = new Set<string>();
  private lastRuntime = "";
  private lastVoiceAskedFor = "";

  constructor(private readonly port: AccountPort = shellAccountPort) {}

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  private get state(): AccountState {
    return this.store.getSnapshot();
  }

  getSnapshot = (): AccountSnapshot => {
    const s = this.state;
    if (this.derived?.from !== s) {
      const pod = firstPod(s.pods);
      const serverOverride = s.info?.serverUrlOverride ?? "";
      const voiceChoice = effectiveChoice(s.stored, s.data.voices);
      const snap: AccountSnapshot = {
        ...s,
        backend: s.ready ? s.backend : null,
        webUrl: s.info?.webUrl ?? "",
        profile: s.data.profile,
        voices: s.data.voices,
        generic: s.data.generic,
        voiceChoice,
        voiceId: engineVoiceId(voiceChoice, s.data.voices, s.data.generic),
        pod,
        podAuto: s.mode === "supabase" && !serverOverride,
        serverOverride,
        serverInUse: serverOverride || pod?.url.trim() || "",
      };
      this.derived = { from: s, snap };
    }
    return this.derived.snap;
  };

  /** The back end once it is made (before the account is ready too). */
  get backend(): Backend | null {
    return this.state.backend;
  }

  set(patch: Partial<AccountState>): void {
    const signedOut = "user" in patch && !patch.user && this.state.user !== null;
    this.store.set({ ...this.state, ...patch });
    // However the session ended (a sign-out here, from the tray or another
    // window, or by the server), nothing of the account stays in the cache,
    // and nothing fetched before comes back into it.
    if (signedOut) endAccountCache();
    this.afterChange();
  }

  /**
   * A view starts using the store; the first one starts it. `authOwner` (the
   * sign-in window) also completes sign-in links and the tray's sign-out.
   * Answers the release, which stops the store when the last view leaves.
   */
  use(opts: { authOwner?: boolean } = {}): () => void {
    this.users++;
    if (!this.started) {
      this.started = true;
      void this.start(++this.gen);
    }
    if (opts.authOwner && !this.authOwned) {
      this.authOwned = true;
      if (this.state.ready && this.state.backend) void this.ownAuth(this.state.backend);
    }
    return () => {
      if (--this.users > 0) return;
      this.gen++;
      this.started = false;
      this.authOwned = false;
      for (const off of this.offs.splice(0)) off();
    };
  }

  /** Whether the start numbered `gen` is still the store's (not ended by the last view leaving). */
  private alive(gen: number): boolean {
    return gen === this.gen;
  }

  private keep(gen: number, p: Promise<() => void>): void {
    void p.then((off) => (this.alive(gen) ? this.offs.push(off) : off())).catch(() => {});
  }

  private async start(gen: number): Promise<void> {
    const gone = () => !this.alive(gen);
    try {
      let b: Backend;
      if (this.port.inShell) {
        const ai = await this.port.appInfo();
        if (gone()) return;
        reportSites(ai);
        const m = backendMode(ai.supabaseUrl ?? "", ai.supabaseAnonKey ?? "", ai.releaseBuild === true);
        this.set({ info: ai, mode: m });
        if (ai.productionConfigMissing || m === "unconfigured") {
          this.set({ configMissing: true, ready: true });
          return;
        }
        b = await this.port.backend(ai.supabaseUrl ?? "", ai.supabaseAnonKey ?? "");
      } else {
        b = await this.port.backend("", "");
        if (gone()) return;
        this.set({ mode: b.mode });
      }
      if (gone()) return;
      this.set({ backend: b });
      this.offs.push(this.followCache(), this.followVoiceChoice());
      if (!this.port.inShell) {
        const u = await b.getUser();
        if (gone()) return;
        this.set({ user: u, mfaPending: u ? await b.mfaPending() : false });
        await this.loadAccount(b, u, null);
        this.set({ ready: true });
        if (gone()) return;
        this.offs.push(b.onChange((nu) => void this.userChanged(b, nu, null)));
        return;
      }
      await this.refresh();
      if (gone()) return;
      this.offs.push(b.onChange((nu) => void this.userChanged(b, nu, ACCOUNT_FRESH_MS)));
      this.keep(
        gen,
        this.port.onAuth(() => void this.refresh()),
      );
      if (this.authOwned) await this.ownAuth(b);
    } catch (e) {
      if (!gone()) this.set({ error: msg(e), ready: true });
    }
  }

  private async ownAuth(b: Backend): Promise<void> {
    if (!this.port.inShell) return;
    const gen = this.gen;
    this.keep(
      gen,
      this.port.onDeepLink(() => void this.drainLinks()),
    );
    this.keep(
      gen,
      this.port.onSignOut(async () => {
        // Whatever any window is still fetching for the account is void from here.
        advanceEpoch();
        await b.signOut().catch(() => {});
        this.port.authChanged().catch(() => {});
      }),
    );
    await this.drainLinks();
  }

  private async userChanged(b: Backend, u: BackendUser | null, limitMs: number | null): Promise<void> {
    const epoch = cacheEpoch();
    this.set({ user: u, mfaPending: u ? await b.mfaPending().catch(() => false) : false });
    await this.loadAccount(b, u, limitMs, epoch);
  }

  /** Completes the waiting sign-in callback links, each once. */
  async drainLinks(): Promise<void> {
    const b = this.state.backend;
    if (!b) return;
    let links: string[] = [];
    try {
      links = (await this.port.takeDeepLinks()) ?? [];
    } catch {
      links = [];
    }
    for (const link of links) {
      if (typeof link !== "string" || !link.startsWith("velmora://") || this.seenLinks.has(link)) continue;
      this.seenLinks.add(link);
      try {
        if (await b.handleAuthCallback(link)) {
          this.set({ authError: "" });
          await this.refresh();
          this.port.authChanged().catch(() => {});
        }
      } catch (e) {
        this.set({ authError: msg(e) });
      }
    }
  }

  /** The user and the account data again (the data from the shared cache while it is fresh). */
  refresh = async (): Promise<void> => {
    const b = this.state.backend;
    if (!b) return;
    try {
      // A sign-out that came while the user was read may have ended the session
      // that was read, so the user is read again. The sign-out's own notice is
      // no second chance: it may be what started this read, and the cache's
      // generation also moves when another window sees the sign-out, after
      // every notice has gone out (a window that dropped its read then kept
      // showing the account, the sign-in window its phase).
      let epoch = cacheEpoch();
      let u = await b.getUser();
      for (let again = 0; cacheEpoch() !== epoch && again < REREADS_AFTER_SIGN_OUT; again++) {
        epoch = cacheEpoch();
        u = await b.getUser();
      }
      this.set({ user: u, mfaPending: u ? await b.mfaPending().catch(() => false) : false });
      await this.loadAccount(b, u, this.port.inShell ? ACCOUNT_FRESH_MS : null, epoch);
    } catch (e) {
      this.set({ error: msg(e) });
    } finally {
      this.set({ ready: true });
    }
  };

  private profileKey(u: BackendUser): string {
    return cacheKey({ userId: u.id, orgId: storedOrg(cacheStorage(), u.id) }, "profile");
  }

  /**
   * The account of `u`, from the cache and (unless it is fresh) the back end.
   * `epoch` is the cache generation `u` was read in: a sign-out since then (here
   * or in another window) makes the answer no one's, and it is dropped.
   */
  async loadAccount(
    b: Backend | null,
    u: BackendUser | null,
    limitMs: number | null,
    epoch = cacheEpoch(),
  ): Promise<void> {
    if (!b || !u) {
      this.set({ data: EMPTY_ACCOUNT, pods: [] });
      return;
    }
    const s = cacheStorage();
    const key = this.port.inShell ? this.profileKey(u) : null;
    if (key) {
      const entry = readEntry<CachedAccount>(s, key);
      if (entry) {
        const { pods, ...data } = entry.v;
        this.set({ data: { ...EMPTY_ACCOUNT, ...data }, ...(Array.isArray(pods) ? { pods } : {}) });
      }
      if (limitMs !== null && (isFresh(entry, limitMs) || !takeLock(s, key))) return;
    }
    try {
      const [profile, voices, generic, podList] = await Promise.all([
        b.getProfile(),
        b.listVoices(),
        b.listGenericPicks().catch(() => [] as GenericPick[]),
        has(b, "listPods")
          ? (b as { listPods(): Promise<Pod[]> }).listPods().catch(() => [] as Pod[])
          : Promise.resolve([] as Pod[]),
      ]);
      // Signed out (or another account in) meanwhile: the answer is no one's now.
      if (!this.current(u, epoch)) {
        if (key) releaseLock(s, key);
        return;
      }
      const next = { profile, voices, generic };
      this.set({ data: next, pods: podList, error: "" });
      if (key) putEntry(key, { ...next, pods: podList } satisfies CachedAccount, undefined, epoch);
    } catch (e) {
      if (key) releaseLock(s, key);
      this.set({ error: msg(e) });
    }
  }

  /** The voices again, kept in the shared cache too. */
  async relistVoices(): Promise<void> {
    const b = this.need();
    const u = this.state.user;
    const epoch = cacheEpoch();
    const voices = await b.listVoices();
    if (u && !this.current(u, epoch)) return;
    const next = { ...this.state.data, voices };
    this.set({ data: next });
    if (this.port.inShell && u)
      putEntry(this.profileKey(u), { ...next, pods: this.state.pods } satisfies CachedAccount, undefined, epoch);
  }

  /** Whether an answer fetched for `u` in the cache generation `epoch` is still this page's account's. */
  private current(u: BackendUser, epoch: number): boolean {
    return this.state.user?.id === u.id && cacheEpoch() === epoch;
  }

  need(): Backend {
    const b = this.state.backend;
    if (!b) throw new Error("backend not ready");
    return b;
  }

  /** Runs a user's action with busy set and the error cleared; a failure is kept and passed on. */
  async act<T>(fn: () => Promise<T>): Promise<T> {
    this.set({ busy: true, error: "" });
    try {
      return await fn();
    } catch (e) {
      this.set({ error: msg(e) });
      throw e;
    } finally {
      this.set({ busy: false });
    }
  }

  /** The runtime the engine connects with, for this user (the signed-in one by default). */
  runtime(user: BackendUser | null = this.state.user): RuntimeOverride {
    const snap = this.getSnapshot();
    return {
      serverUrl: snap.serverInUse,
      token: user?.accessToken ?? "",
      voiceId: snap.voiceId,
      signedIn: !!user,
      userEmail: user?.email ?? "",
    };
  }

  /** Pushes the runtime whenever what it holds changes, and asks the server for the last voice once per user. */
  private afterChange(): void {
    const s = this.state;
    if (this.port.inShell && s.ready && !s.configMissing) {
      const r = this.runtime();
      const key = JSON.stringify(r);
      if (key !== this.lastRuntime) {
        this.lastRuntime = key;
        this.port.setRuntime(r).catch(() => {});
      }
    }
    const webUrl = s.info?.webUrl ?? "";
    const b = s.backend;
    if (s.ready && s.user && webUrl && has(b, "getLastVoice")) {
      const ask = `${s.user.id}|${webUrl}`;
      if (ask !== this.lastVoiceAskedFor) {
        this.lastVoiceAskedFor = ask;
        (b as { getLastVoice(w: string): Promise<VoiceChoice | null> })
          .getLastVoice(webUrl)
          .then((c) => {
            if (!c) return;
            storeChoice(c);
            this.set({ lastVoice: c, stored: c });
          })
          .catch(() => {});
      }
    }
  }

  /** Marks a runtime as sent (a renewed session sends its own at once). */
  noteRuntime(r: RuntimeOverride): void {
    this.lastRuntime = JSON.stringify(r);
  }

  // Other windows' loads of the same account entry show here too.
  private followCache(): () => void {
    if (!this.port.inShell) return () => {};
    return subscribeCache((key) => {
      const u = this.state.user;
      if (!u) return;
      const k = this.profileKey(u);
      if (key !== "*" && key !== k) return;
      const entry = readEntry<AccountData>(cacheStorage(), k);
      if (entry) this.set({ data: { ...EMPTY_ACCOUNT, ...entry.v } });
    });
  }

  // The voice choice follows other windows.
  private followVoiceChoice(): () => void {
    if (typeof window === "undefined") return () => {};
    const on = (e: StorageEvent) => {
      if (e.key === VOICE_CHOICE_KEY) this.set({ stored: readStoredChoice() });
    };
    window.addEventListener("storage", on);
    return () => window.removeEventListener("storage", on);
  }
}

let pageStore: AccountStore | null = null;

/** The page's account store. */
export function accountStore(): AccountStore {
  pageStore ??= new AccountStore();
  return pageStore;
}
