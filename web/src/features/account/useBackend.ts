// The account hook: every view's access to the page's account store
// (./accountStore) — the back end, the signed-in user and their account data,
// the voice choice — with the user's actions. The sign-in window (authOwner)
// also completes sign-in callback links and the tray's sign-out.
import { useEffect, useMemo } from "react";
import { NativeBridge, inShell } from "../../platform/bridge";
import type { Backend } from "../../platform/backend";
import type { BackendUser, GenericVoice, VoiceChoice } from "../../platform/backend/records";
import { webBase } from "../../platform/backend/webApi";
import { advanceEpoch, endAccountCache } from "../../platform/cache";
import { useStore } from "../../platform/store";
import { storeChoice } from "./voiceChoice";
import { accountStore, EMPTY_ACCOUNT, has, type AccountSnapshot, type AccountStore } from "./accountStore";

export { ACCOUNT_FRESH_MS, firstPod, type Pod } from "./accountStore";

/** A Google sign-in page opened this recently is opened again instead of starting anew. */
export const GOOGLE_REOPEN_MS = 480_000;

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

/**
 * What `select` reads of the account; the view renders again only when `same`
 * finds the new selection different from the one it holds.
 */
export function useAccountSelection<T>(
  select: (snap: AccountSnapshot) => T,
  same: (held: T, next: T) => boolean = Object.is,
  store: AccountStore = accountStore(),
): T {
  useEffect(() => store.use(), [store]);
  return useStore(store, select, same);
}

/** The user's actions on the account, bound to a store. */
function accountActions(store: AccountStore) {
  const need = () => store.need();
  const act = <T>(fn: () => Promise<T>) => store.act(fn);
  const snap = () => store.getSnapshot();
  const webUrl = () => snap().webUrl;
  const user = () => snap().user;
  let google: { url: string; at: number } | null = null;
  const relistVoices = () => store.relistVoices();
  const userNow = async (b: Backend, mfa?: boolean) => {
    const u = await b.getUser();
    store.set({ user: u, mfaPending: mfa ?? (u ? await b.mfaPending().catch(() => false) : false) });
    await store.loadAccount(b, u, null);
    if (inShell) NativeBridge.authChanged().catch(() => {});
  };
  const openGoogle = async () => {
    const b = need();
    store.set({ authError: "" });
    const provider = await b.signInWithGoogleUrl(authRedirect(webUrl()));
    // The demo back end signs in at once: the other windows hear of it as after a code.
    if (!provider) return userNow(b);
    const url = googleOpenUrl(webUrl(), provider);
    google = { url, at: Date.now() };
    if (inShell) await NativeBridge.openUrl(url);
    else window.open(url, "_blank", "noopener");
  };
  const mock = () => snap().mode === "mock";
  return {
    signInWithPassword: (email: string, password: string) => act(() => need().signInWithPassword(email, password)),
    signInWithMagicLink: (email: string) =>
      act(async () => {
        store.set({ authError: "" });
        await need().signInWithMagicLink(email, authRedirect(webUrl()));
      }),
    verifyEmailCode: async (email: string, code: string) => {
      const b = need();
      await b.verifyEmailCode(email, code);
      await userNow(b);
    },
    verifyMfa: async (code: string) => {
      const b = need();
      await b.verifyMfa(code);
      await userNow(b, false);
    },
    signInWithGoogle: () => act(openGoogle),
    reopenGoogle: () =>
      act(async () => {
        const g = google;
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
        // Whatever any window is still fetching for the account is void from here.
        advanceEpoch();
        await need().signOut();
        endAccountCache();
        store.set({ user: null, mfaPending: false, data: EMPTY_ACCOUNT });
        if (inShell) {
          NativeBridge.authChanged().catch(() => {});
          // The windows leave the account now, from whichever window signed
          // out: the sign-in window's page, hidden, reports the same phase only
          // once it has read the session again.
          NativeBridge.setAppPhase("login").catch(() => {});
        }
      }),
    clearAuthError: () => store.set({ authError: "" }),
    renewSession: async () => {
      let u: BackendUser | null = null;
      try {
        u = await need().renewSession();
      } catch {
        u = null;
      }
      if (!u) return false;
      if (inShell) {
        const r = store.runtime(u);
        store.noteRuntime(r);
        NativeBridge.setRuntime(r).catch(() => {});
        NativeBridge.authChanged().catch(() => {});
      }
      store.set({ user: u });
      return true;
    },
    refresh: () => store.refresh(),
    setVoiceChoice: (choice: VoiceChoice) => {
      storeChoice(choice);
      store.set({ stored: choice });
      const b = store.backend;
      if (user() && webUrl() && has(b, "setLastVoice")) {
        (b as { setLastVoice(w: string, c: VoiceChoice): Promise<void> })
          .setLastVoice(webUrl(), choice)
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
        const v = await need().cloneVoice(webUrl(), sample, onStage);
        await relistVoices();
        return v;
      }),
    prepareVoice: (sample: Parameters<Backend["prepareVoice"]>[1]) =>
      need()
        .prepareVoice(webUrl(), sample)
        .catch(() => null),
    speakerProfile: (device: string) =>
      need()
        .speakerProfile(webUrl(), device)
        .catch(() => null),
    setSpeakerFilter: (device: string, on: boolean) =>
      need()
        .setSpeakerFilter(webUrl(), device, on)
        .catch(() => null),
    enrollSpeaker: (sample: Parameters<Backend["enrollSpeaker"]>[1]) =>
      need()
        .enrollSpeaker(webUrl(), sample as never)
        .catch(() => "unavailable" as const),
    discardRecording: (id: string) =>
      need()
        .discardRecording(webUrl(), id)
        .catch(() => {}),
    listGenericCatalog: () => need().listGenericCatalog(webUrl()),
    chooseGenericVoice: async (v: GenericVoice) => {
      await need().chooseGenericVoice(v);
      await relistVoices();
    },
    registerRoom: (room: Parameters<Backend["registerRoom"]>[1]) => need().registerRoom(webUrl(), room),
    listEvents: () => need().listEvents(webUrl()),
    listRoomMembers: (room: string) => need().listRoomMembers(webUrl(), room),
    roomVenue: (room: string) =>
      need()
        .roomVenue(webUrl(), room)
        .catch(() => null),
    decideRoomMember: (room: string, userId: string, action: "approve" | "deny") =>
      need().decideRoomMember(webUrl(), room, userId, action),
    listUpcomingMeetings: async () => (user() || mock() ? need().listUpcomingMeetings(webUrl()) : []),
    listMeetingsRange: async (from: Date | number, to: Date | number) =>
      user() || mock() ? need().listMeetingsRange(webUrl(), from, to) : [],
    listLiveRooms: async () => (user() || mock() ? need().listLiveRooms(webUrl()) : []),
    createMeeting: (input: Parameters<Backend["createMeeting"]>[1]) => need().createMeeting(webUrl(), input),
    updateMeeting: (id: string, patch: Record<string, unknown>) => need().updateMeeting(webUrl(), id, patch),
  };
}

export type AccountActions = ReturnType<typeof accountActions>;
const boundActions = new WeakMap<AccountStore, AccountActions>();

/** The account's actions bound to a store (they never change), for code outside the views too. */
export function accountActionsOf(store: AccountStore = accountStore()): AccountActions {
  let a = boundActions.get(store);
  if (!a) boundActions.set(store, (a = accountActions(store)));
  return a;
}

/** The account's actions alone, for a view that reads the account through a selection. */
export function useAccountActions(store: AccountStore = accountStore()): AccountActions {
  return accountActionsOf(store);
}

/** The whole account with its actions: the snapshot as it was, every field. */
export function useBackend(opts: { authOwner?: boolean } = {}, store: AccountStore = accountStore()) {
  const authOwner = opts.authOwner ?? false;
  useEffect(() => store.use({ authOwner }), [store, authOwner]);
  const snap = useStore(store);
  const actions = useAccountActions(store);
  return useMemo(() => {
    const { stored: _stored, data: _data, serverOverride: _override, ...rest } = snap;
    return { ...rest, ...actions };
  }, [snap, actions]);
}

export type Account = ReturnType<typeof useBackend>;
