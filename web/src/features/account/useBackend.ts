// The account hook: the page's back end, the signed-in user and their account
// data, the voice choice, and what the native side needs to connect
// (`set_runtime`). The sign-in window (authOwner) also completes sign-in
// callback links and the tray's sign-out.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { NativeBridge, inShell } from "../../platform/bridge";
import { NativeEvents } from "../../platform/events";
import type { AppInfo } from "../../platform/types";
import { backendMode, getBackend, type Backend, type BackendMode } from "../../platform/backend";
import type { BackendUser, GenericPick, Profile, Voice, VoiceChoice } from "../../platform/backend/records";
import { webBase } from "../../platform/backend/webApi";
import { roomsUrl } from "../meetings";
import {
  cacheKey,
  cacheStorage,
  clearCache,
  invalidateAll,
  isFresh,
  putEntry,
  readEntry,
  releaseLock,
  storedOrg,
  subscribeCache,
  takeLock,
} from "../../platform/cache";
import { clientLog } from "../../platform/log";
import { effectiveChoice, engineVoiceId, readStoredChoice, storeChoice, VOICE_CHOICE_KEY } from "./voiceChoice";

export const ACCOUNT_FRESH_MS = 30_000;
/** A Google sign-in page opened this recently is opened again instead of starting anew. */
export const GOOGLE_REOPEN_MS = 480_000;

export interface Pod {
  url: string;
  region: string;
  active: boolean;
}

interface AccountData {
  profile: Profile | null;
  voices: Voice[];
  generic: GenericPick[];
}

const EMPTY: AccountData = { profile: null, voices: [], generic: [] };
const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** "/auth/desktop" under the web base, where the web finishes a sign-in and hands it back. */
export function authRedirect(webUrl: string): string {
  const b = webBase(webUrl);
  return b ? `${b}/auth/desktop` : "";
}

/** What the browser opens for Google: the web page that forwards to the provider, when there is one. */
export function googleOpenUrl(webUrl: string, providerUrl: string): string {
  const b = webBase(webUrl);
  if (!/^https?:\/\//.test(b)) return providerUrl;
  return `${b}/auth/desktop/google?${new URLSearchParams({ fallback: providerUrl }).toString()}`;
}

export function firstPod(pods: readonly Pod[], region?: string): Pod | null {
  const usable = pods.filter((p) => p.active && p.url.trim());
  if (region) {
    const r = usable.find((p) => p.region.toLowerCase() === region.toLowerCase());
    if (r) return r;
  }
  return usable[0] ?? null;
}

type Optional<T> = T extends (...a: infer A) => infer R ? (...a: A) => R : never;
function has<K extends string>(b: Backend | null, name: K): b is Backend & Record<K, Optional<unknown>> {
  return !!b && typeof (b as unknown as Record<string, unknown>)[name] === "function";
}

export function useBackend(opts: { authOwner?: boolean } = {}) {
  const authOwner = opts.authOwner ?? false;
  const [ready, setReady] = useState(false);
  const [mode, setMode] = useState<BackendMode>("mock");
  const [configMissing, setConfigMissing] = useState(false);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [backend, setBackend] = useState<Backend | null>(null);
  const [user, setUser] = useState<BackendUser | null>(null);
  const [mfaPending, setMfaPending] = useState(false);
  const [data, setData] = useState<AccountData>(EMPTY);
  const [pods, setPods] = useState<Pod[]>([]);
  const [stored, setStored] = useState<VoiceChoice | null>(() => readStoredChoice());
  const [lastVoice, setLastVoice] = useState<VoiceChoice | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [authError, setAuthError] = useState("");
  const googleRef = useRef<{ url: string; at: number } | null>(null);
  const seenLinks = useRef(new Set<string>());
  const userRef = useRef<BackendUser | null>(null);
  userRef.current = user;
  const backendRef = useRef<Backend | null>(null);

  const webUrl = info?.webUrl ?? "";

  const loadAccount = useCallback(async (b: Backend | null, u: BackendUser | null, limitMs: number | null) => {
    if (!b || !u) {
      setData(EMPTY);
      setPods([]);
      return;
    }
    const s = cacheStorage();
    const key = inShell ? cacheKey({ userId: u.id, orgId: storedOrg(s, u.id) }, "profile") : null;
    if (key) {
      const entry = readEntry<AccountData>(s, key);
      if (entry) setData({ ...EMPTY, ...entry.v });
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
      const next = { profile, voices, generic };
      setData(next);
      setPods(podList);
      setError("");
      if (key) putEntry(key, next);
    } catch (e) {
      if (key) releaseLock(s, key);
      setError(msg(e));
    }
  }, []);

  const refresh = useCallback(async () => {
    const b = backendRef.current;
    if (!b) return;
    try {
      const u = await b.getUser();
      setUser(u);
      setMfaPending(u ? await b.mfaPending().catch(() => false) : false);
      await loadAccount(b, u, inShell ? ACCOUNT_FRESH_MS : null);
    } catch (e) {
      setError(msg(e));
    } finally {
      setReady(true);
    }
  }, [loadAccount]);

  // Start: the environment report, the back end, the user, the subscriptions.
  useEffect(() => {
    let gone = false;
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((off) => (gone ? off() : offs.push(off))).catch(() => {});

    const drainLinks = async () => {
      const b = backendRef.current;
      if (!b) return;
      let links: string[] = [];
      try {
        links = (await NativeBridge.takeDeepLinks()) ?? [];
      } catch {
        links = [];
      }
      for (const link of links) {
        if (typeof link !== "string" || !link.startsWith("velmora://") || seenLinks.current.has(link)) continue;
        seenLinks.current.add(link);
        try {
          if (await b.handleAuthCallback(link)) {
            setAuthError("");
            await refresh();
            NativeBridge.authChanged().catch(() => {});
          }
        } catch (e) {
          setAuthError(msg(e));
        }
      }
    };

    (async () => {
      try {
        let b: Backend;
        if (inShell) {
          const ai = await NativeBridge.appInfo();
          if (gone) return;
          setInfo(ai);
          const m = backendMode(ai.supabaseUrl ?? "", ai.supabaseAnonKey ?? "", ai.releaseBuild === true);
          setMode(m);
          if (ai.productionConfigMissing || m === "unconfigured") {
            setConfigMissing(true);
            setReady(true);
            return;
          }
          b = getBackend(ai.supabaseUrl ?? "", ai.supabaseAnonKey ?? "");
        } else {
          b = getBackend("", "");
          setMode(b.mode);
        }
        backendRef.current = b;
        setBackend(b);
        if (!inShell) {
          const u = await b.getUser();
          if (gone) return;
          setUser(u);
          setMfaPending(u ? await b.mfaPending() : false);
          await loadAccount(b, u, null);
          setReady(true);
          offs.push(
            b.onChange(async (nu) => {
              setUser(nu);
              setMfaPending(nu ? await b.mfaPending().catch(() => false) : false);
              await loadAccount(b, nu, null);
            }),
          );
          return;
        }
        await refresh();
        if (gone) return;
        offs.push(
          b.onChange(async (nu) => {
            setUser(nu);
            setMfaPending(nu ? await b.mfaPending().catch(() => false) : false);
            await loadAccount(b, nu, ACCOUNT_FRESH_MS);
          }),
        );
        keep(NativeEvents.onAuth(() => void refresh()));
        if (authOwner) {
          keep(NativeEvents.onDeepLink(() => void drainLinks()));
          keep(
            NativeEvents.onSignOut(async () => {
              await b.signOut().catch(() => {});
              NativeBridge.authChanged().catch(() => {});
            }),
          );
          await drainLinks();
        }
      } catch (e) {
        if (!gone) {
          setError(msg(e));
          setReady(true);
        }
      }
    })();
    return () => {
      gone = true;
      for (const off of offs) off();
    };
  }, [authOwner, loadAccount, refresh]);

  // Other windows' loads of the same account entry show here too.
  useEffect(() => {
    if (!inShell || !user) return;
    const s = cacheStorage();
    return subscribeCache((key) => {
      const k = cacheKey({ userId: user.id, orgId: storedOrg(s, user.id) }, "profile");
      if (key !== "*" && key !== k) return;
      const entry = readEntry<AccountData>(s, k);
      if (entry) setData({ ...EMPTY, ...entry.v });
    });
  }, [user]);

  // The voice choice follows other windows.
  useEffect(() => {
    const on = (e: StorageEvent) => {
      if (e.key === VOICE_CHOICE_KEY) setStored(readStoredChoice());
    };
    window.addEventListener("storage", on);
    return () => window.removeEventListener("storage", on);
  }, []);

  // The server's last voice replaces the local choice once known.
  useEffect(() => {
    const b = backend;
    if (!ready || !user || !webUrl || !has(b, "getLastVoice")) return;
    let gone = false;
    (b as { getLastVoice(w: string): Promise<VoiceChoice | null> })
      .getLastVoice(webUrl)
      .then((c) => {
        if (gone || !c) return;
        setLastVoice(c);
        storeChoice(c);
        setStored(c);
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, [ready, user, webUrl, backend]);

  const voiceChoice = effectiveChoice(stored, data.voices);
  const voiceId = engineVoiceId(voiceChoice, data.voices, data.generic);
  const pod = firstPod(pods);
  const serverOverride = info?.serverUrlOverride ?? "";

  // What the engine needs to connect, every time any of it changes.
  useEffect(() => {
    if (!inShell || !ready || configMissing) return;
    NativeBridge.setRuntime({
      serverUrl: serverOverride || pod?.url.trim() || "",
      token: user?.accessToken ?? "",
      voiceId,
      signedIn: !!user,
      userEmail: user?.email ?? "",
    }).catch(() => {});
  }, [ready, configMissing, serverOverride, pod?.url, user?.accessToken, user?.email, user, voiceId]);

  const need = useCallback((): Backend => {
    const b = backendRef.current;
    if (!b) throw new Error("backend not ready");
    return b;
  }, []);

  /** Runs a user's action with busy set and the error cleared; a failure is kept and passed on. */
  const act = useCallback(async <T>(fn: () => Promise<T>): Promise<T> => {
    setBusy(true);
    setError("");
    try {
      return await fn();
    } catch (e) {
      setError(msg(e));
      throw e;
    } finally {
      setBusy(false);
    }
  }, []);

  const relistVoices = useCallback(async () => {
    const b = need();
    const u = userRef.current;
    const voices = await b.listVoices();
    setData((d) => {
      const next = { ...d, voices };
      if (inShell && u) putEntry(cacheKey({ userId: u.id, orgId: storedOrg(cacheStorage(), u.id) }, "profile"), next);
      return next;
    });
  }, [need]);

  const openGoogle = useCallback(async () => {
    const b = need();
    setAuthError("");
    const provider = await b.signInWithGoogleUrl(authRedirect(webUrl));
    if (!provider) return; // the demo back end signs in at once
    const url = googleOpenUrl(webUrl, provider);
    googleRef.current = { url, at: Date.now() };
    if (inShell) await NativeBridge.openUrl(url);
    else window.open(url, "_blank", "noopener");
  }, [need, webUrl]);

  const api = useMemo(
    () => ({
      signInWithPassword: (email: string, password: string) => act(() => need().signInWithPassword(email, password)),
      signInWithMagicLink: (email: string) =>
        act(async () => {
          setAuthError("");
          await need().signInWithMagicLink(email, authRedirect(webUrl));
        }),
      verifyEmailCode: async (email: string, code: string) => {
        const b = need();
        await b.verifyEmailCode(email, code);
        const u = await b.getUser();
        setUser(u);
        setMfaPending(u ? await b.mfaPending().catch(() => false) : false);
        await loadAccount(b, u, null);
        if (inShell) NativeBridge.authChanged().catch(() => {});
      },
      verifyMfa: async (code: string) => {
        const b = need();
        await b.verifyMfa(code);
        const u = await b.getUser();
        setUser(u);
        setMfaPending(false);
        await loadAccount(b, u, null);
        if (inShell) NativeBridge.authChanged().catch(() => {});
      },
      signInWithGoogle: () => act(openGoogle),
      reopenGoogle: () =>
        act(async () => {
          const g = googleRef.current;
          if (g && Date.now() - g.at < GOOGLE_REOPEN_MS) {
            if (inShell) await NativeBridge.openUrl(g.url);
            else window.open(g.url, "_blank", "noopener");
            return;
          }
          await openGoogle();
        }),
      /** Marks a sign-in that will come back as a callback link (company sign-in). */
      beginSignIn: () => need().beginSignIn(),
      signOut: () =>
        act(async () => {
          await need().signOut();
          const s = cacheStorage();
          clearCache(s);
          invalidateAll();
          setUser(null);
          setMfaPending(false);
          setData(EMPTY);
          if (inShell) NativeBridge.authChanged().catch(() => {});
        }),
      clearAuthError: () => setAuthError(""),
      renewSession: async () => {
        let u: BackendUser | null = null;
        try {
          u = await need().renewSession();
        } catch {
          u = null;
        }
        if (!u) return false;
        setUser(u);
        if (inShell) {
          NativeBridge.setRuntime({
            serverUrl: serverOverride || pod?.url.trim() || "",
            token: u.accessToken,
            voiceId,
            signedIn: true,
            userEmail: u.email,
          }).catch(() => {});
          NativeBridge.authChanged().catch(() => {});
        }
        return true;
      },
      refresh,
      setVoiceChoice: (choice: VoiceChoice) => {
        storeChoice(choice);
        setStored(choice);
        const b = backendRef.current;
        if (userRef.current && webUrl && has(b, "setLastVoice")) {
          (b as { setLastVoice(w: string, c: VoiceChoice): Promise<void> })
            .setLastVoice(webUrl, choice)
            .catch(() => {});
        }
      },
      setActiveVoice: (id: string) =>
        act(async () => {
          await need().setActiveVoice(id);
          await relistVoices();
        }),
      renameVoice: (id: string, name: string) =>
        act(async () => {
          await need().renameVoice(id, name);
          await relistVoices();
        }),
      deleteVoice: (id: string) =>
        act(async () => {
          await need().deleteVoice(id);
          await relistVoices();
        }),
      cloneVoice: (sample: Parameters<Backend["cloneVoice"]>[1], onStage?: (s: "upload" | "clone") => void) =>
        act(async () => {
          const v = await need().cloneVoice(webUrl, sample, onStage);
          await relistVoices();
          return v;
        }),
      prepareVoice: (sample: Parameters<Backend["prepareVoice"]>[1]) =>
        need()
          .prepareVoice(webUrl, sample)
          .catch(() => null),
      speakerProfile: (device: string) =>
        need()
          .speakerProfile(webUrl, device)
          .catch(() => null),
      setSpeakerFilter: (device: string, on: boolean) =>
        need()
          .setSpeakerFilter(webUrl, device, on)
          .catch(() => null),
      enrollSpeaker: (sample: Parameters<Backend["enrollSpeaker"]>[1]) =>
        need()
          .enrollSpeaker(webUrl, sample as never)
          .catch(() => "unavailable" as const),
      discardRecording: (id: string) =>
        need()
          .discardRecording(webUrl, id)
          .catch(() => {}),
      listGenericCatalog: () => need().listGenericCatalog(webUrl),
      chooseGenericVoice: async (v: Parameters<MockChoose>[0]) => {
        await need().chooseGenericVoice(v);
        await relistVoices();
      },
      registerRoom: (room: Parameters<Backend["registerRoom"]>[1]) => need().registerRoom(webUrl, room),
      listEvents: () => need().listEvents(webUrl),
      listRoomMembers: (room: string) => need().listRoomMembers(webUrl, room),
      roomVenue: (room: string) =>
        need()
          .roomVenue(webUrl, room)
          .catch(() => null),
      decideRoomMember: (room: string, userId: string, action: "approve" | "deny") =>
        need().decideRoomMember(webUrl, room, userId, action),
      listUpcomingMeetings: async () => (userRef.current || mode === "mock" ? need().listUpcomingMeetings(webUrl) : []),
      listMeetingsRange: async (from: Date | number, to: Date | number) =>
        userRef.current || mode === "mock" ? need().listMeetingsRange(webUrl, from, to) : [],
      listLiveRooms: async () => (userRef.current || mode === "mock" ? need().listLiveRooms(webUrl) : []),
      openRooms: async (path: string) => {
        let url = "";
        const b = backendRef.current;
        if (b && (userRef.current || b.mode === "mock")) {
          try {
            url = await b.webHandoffUrl(webUrl, path, "rooms");
          } catch (e) {
            clientLog("warn", "rooms.handoff_failed", msg(e), { next: path.split("?")[0] });
          }
        }
        if (!url) url = roomsUrl(path);
        if (inShell) await NativeBridge.openUrl(url).catch(() => {});
        else window.open(url, "_blank", "noopener");
      },
      createMeeting: (input: Parameters<Backend["createMeeting"]>[1]) => need().createMeeting(webUrl, input),
      updateMeeting: (id: string, patch: Record<string, unknown>) => need().updateMeeting(webUrl, id, patch),
    }),
    [act, need, webUrl, loadAccount, openGoogle, refresh, relistVoices, serverOverride, pod?.url, voiceId, mode],
  );

  return {
    ready,
    mode,
    configMissing,
    info,
    user,
    profile: data.profile,
    voices: data.voices,
    generic: data.generic,
    voiceChoice,
    voiceId,
    lastVoice,
    pods,
    pod,
    podAuto: mode === "supabase" && !serverOverride,
    webUrl,
    backend: ready ? backend : null,
    busy,
    error,
    authError,
    mfaPending,
    ...api,
  };
}

type MockChoose = (v: import("../../platform/backend/records").GenericVoice) => Promise<void>;

export type Account = ReturnType<typeof useBackend>;
