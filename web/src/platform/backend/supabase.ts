// The hosted back end: sign-in and session on the back-end service's client
// library (PKCE flow, the session kept in the native vault), its tables,
// storage and realtime feeds, and the web application's API.
import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import { NativeBridge, inShell } from "../bridge";
import { parseAuthCallback, SIGNIN_LINK_STALE, TOKEN_LINK_REFUSED } from "./authCallback";
import { PendingSignIn, SESSION_START_KEY, vaultKv, type Kv } from "./kv";
import { roomsBase } from "./links";
import {
  EMPTY_BROWSER_ROOM,
  presenceBody,
  pickGenericCatalog,
  readVoiceChoice,
  sampleExt,
  storageExt,
  toAvatarBank,
  toBackendUser,
  toBrowserRoom,
  toCatalog,
  toEvents,
  toFaceLoop,
  toFacePrefs,
  toGenericPicks,
  toLiveRooms,
  toMeetings,
  toMembers,
  toOneMeeting,
  toPreparedVoice,
  toProfile,
  toRegisteredRoom,
  toSpeakerFilter,
  toVoices,
  writeFacePrefs,
  type AvatarBank,
  type BackendUser,
  type BrowserRoom,
  type CatalogVoice,
  type EventLink,
  type FaceLoop,
  type FacePrefs,
  type GenericPick,
  type GenericVoice,
  type LiveRoom,
  type Meeting,
  type PreparedVoice,
  type Presence,
  type Profile,
  type RegisteredRoom,
  type RoomMember,
  type SpeakerFilter,
  type Voice,
  type VoiceChoice,
  type VoiceSample,
} from "./records";
import { nowSeconds, pastCap, storedStart, tokenSignInTime } from "./sessionCap";
import { READ_LIMIT_MS, replyJson, replyRule, str, webBase, webFetch, webJoin, withQuery } from "./webApi";
import { toOrgContext, type OrgBrand, type OrgContext } from "./org";

export type BackendMode = "supabase" | "mock" | "unconfigured";

/** Refresh failures that mean the server has ended the session. */
export const SERVER_ENDED_CODES = ["refresh_token_not_found", "session_not_found", "session_expired"] as const;

const BUCKET = "vt-voice-recordings";

export interface NewRoom {
  id: string;
  visibility: "public" | "private";
  active?: boolean;
  name?: string;
  reserved?: boolean;
  venue?: string;
  title?: string;
}

export class SupabaseBackend {
  readonly mode = "supabase" as const;
  readonly client: SupabaseClient;
  private readonly kv: Kv;
  private readonly clock: () => number;
  private readonly pending = new PendingSignIn();

  constructor(url: string, anonKey: string, kv: Kv = vaultKv, clock: () => number = Date.now) {
    this.kv = kv;
    this.clock = clock;
    this.client = createClient(url, anonKey, {
      auth: {
        flowType: "pkce",
        storage: {
          getItem: (k) => kv.get(k),
          setItem: (k, v) => kv.set(k, v),
          removeItem: (k) => kv.remove(k),
        },
        autoRefreshToken: true,
        persistSession: true,
        detectSessionInUrl: false,
      },
    });
  }

  private now(): number {
    return nowSeconds(this.clock());
  }

  private fireAuthChanged(): void {
    if (inShell) NativeBridge.authChanged().catch(() => {});
  }

  // The session ended by itself (its age, or the server no longer knows it):
  // the application signs out as after the user's own sign-out, in whichever
  // window found out.
  private async endLocally(): Promise<void> {
    await this.client.auth.signOut({ scope: "local" }).catch(() => {});
    await this.kv.remove(SESSION_START_KEY).catch(() => {});
    this.fireAuthChanged();
    if (inShell) NativeBridge.setAppPhase("login").catch(() => {});
  }

  // ---- session -------------------------------------------------------------

  async capped(session: Session | null): Promise<boolean> {
    if (!session) return false;
    const now = this.now();
    let signInAt = tokenSignInTime(session.access_token ?? "");
    if (signInAt === null) {
      let stored: string | null = null;
      try {
        stored = await this.kv.get(SESSION_START_KEY);
      } catch {
        stored = null;
      }
      signInAt = storedStart(stored);
      if (signInAt === null) {
        await this.kv.set(SESSION_START_KEY, String(now)).catch(() => {});
        return false;
      }
    }
    if (!pastCap(signInAt, now)) return false;
    console.log("[auth] sessão passou de 60 dias: login novo pelo navegador");
    await this.endLocally();
    return true;
  }

  async markSignedIn(): Promise<void> {
    await this.kv.set(SESSION_START_KEY, String(this.now())).catch(() => {});
    this.pending.end();
  }

  async getUser(): Promise<BackendUser | null> {
    try {
      const { data } = await this.client.auth.getSession();
      if (await this.capped(data.session)) return null;
      return toBackendUser(data.session);
    } catch {
      return null;
    }
  }

  async renewSession(): Promise<BackendUser | null> {
    let result;
    let had = false;
    try {
      had = (await this.client.auth.getSession()).data.session != null;
      result = await this.client.auth.refreshSession();
    } catch {
      return null;
    }
    const { data, error } = result;
    if (error) {
      // The client library turns the server's "session_not_found" into its own
      // missing-session error, without the code; a session that existed a
      // moment ago and is now unknown to the server is the same case.
      const code = (error as { code?: unknown }).code;
      const serverEnded =
        (error.name === "AuthApiError" && (SERVER_ENDED_CODES as readonly unknown[]).includes(code)) ||
        (error.name === "AuthSessionMissingError" && had);
      if (serverEnded) {
        console.log("[auth] sessão encerrada no servidor: login novo");
        await this.endLocally();
      }
      return null;
    }
    if (await this.capped(data.session)) return null;
    return toBackendUser(data.session);
  }

  onChange(callback: (user: BackendUser | null) => void): () => void {
    const { data } = this.client.auth.onAuthStateChange((_event, session) => callback(toBackendUser(session)));
    return () => data.subscription.unsubscribe();
  }

  // ---- sign-in -------------------------------------------------------------

  /** Records that a sign-in was started here, so that its callback link is accepted. */
  async beginSignIn(): Promise<void> {
    this.pending.begin(this.now());
  }

  async signInWithPassword(email: string, password: string): Promise<void> {
    const { error } = await this.client.auth.signInWithPassword({ email, password });
    if (error) throw new Error(error.message);
    await this.markSignedIn();
  }

  async signInWithMagicLink(email: string, redirectTo: string): Promise<void> {
    await this.beginSignIn();
    const { error } = await this.client.auth.signInWithOtp({
      email,
      options: { emailRedirectTo: redirectTo || undefined, shouldCreateUser: true },
    });
    if (error) throw new Error(error.message);
  }

  async verifyEmailCode(email: string, code: string): Promise<void> {
    const { error } = await this.client.auth.verifyOtp({ email, token: code, type: "email" });
    if (error) throw new Error(error.message);
    await this.markSignedIn();
  }

  async mfaPending(): Promise<boolean> {
    try {
      const { data } = await this.client.auth.mfa.getAuthenticatorAssuranceLevel();
      return data?.currentLevel === "aal1" && data?.nextLevel === "aal2";
    } catch {
      return false;
    }
  }

  async verifyMfa(code: string): Promise<void> {
    const { data, error } = await this.client.auth.mfa.listFactors();
    if (error) throw new Error(error.message);
    const factor = (data?.totp ?? []).find((f) => f.status === "verified");
    if (!factor) throw new Error("no authenticator app");
    const r = await this.client.auth.mfa.challengeAndVerify({ factorId: factor.id, code });
    if (r.error) throw new Error(r.error.message);
  }

  async signInWithGoogleUrl(redirectTo: string): Promise<string> {
    await this.beginSignIn();
    const { data, error } = await this.client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: redirectTo || undefined, skipBrowserRedirect: true },
    });
    if (error) throw new Error(error.message);
    if (!data?.url) throw new Error("no url");
    return data.url;
  }

  /**
   * Completes a sign-in from its callback link. Links that are not callbacks,
   * and callbacks that arrive while no sign-in started here is waiting, answer
   * false and change nothing.
   */
  async handleAuthCallback(link: string): Promise<boolean> {
    const cb = parseAuthCallback(link);
    if (cb.kind === "ignore") return false;
    if (!this.pending.isPending(this.now())) {
      // A second copy of a link that signed the user in has nothing to do; any
      // other came too late, and the user is told to ask for a new one.
      if (await this.getUser()) return false;
      console.log("[auth] link de retorno sem login pendente: recusado");
      throw new Error(SIGNIN_LINK_STALE);
    }
    if (cb.kind === "error") throw new Error(cb.error);
    // Tokens handed over in a link prove nothing about who started the
    // sign-in: only a code, exchanged with this flow's own verifier, signs in.
    if (cb.kind === "tokens") throw new Error(TOKEN_LINK_REFUSED);
    // The client library keeps the verifier of the flow started here; the
    // server gives a session only for the code of that same flow.
    const { error } = await this.client.auth.exchangeCodeForSession(cb.code);
    if (error) throw new Error(error.message);
    await this.markSignedIn();
    return true;
  }

  async signOut(): Promise<void> {
    const { error } = await this.client.auth.signOut({ scope: "local" });
    if (error) throw error;
    await this.kv.remove(SESSION_START_KEY).catch(() => {});
    this.pending.end();
  }

  async uid(): Promise<string> {
    const u = await this.getUser();
    if (!u) throw new Error("not signed in");
    return u.id;
  }

  async bearer(): Promise<{ Authorization: string }> {
    const u = await this.getUser();
    if (!u) throw new Error("not signed in");
    return { Authorization: `Bearer ${u.accessToken}` };
  }

  private async maybeUser(): Promise<BackendUser | null> {
    return this.getUser();
  }

  // ---- tables --------------------------------------------------------------

  async getProfile(): Promise<Profile | null> {
    const u = await this.maybeUser();
    if (!u) return null;
    const { data, error } = await this.client.from("vt_profiles").select("*").eq("id", u.id).maybeSingle();
    if (error) throw new Error(error.message);
    return toProfile(data, u);
  }

  async islandTourSeen(): Promise<boolean | null> {
    const u = await this.maybeUser();
    if (!u) return null;
    try {
      const { data, error } = await this.client
        .from("vt_profiles")
        .select("island_tour_seen")
        .eq("id", u.id)
        .abortSignal(AbortSignal.timeout(READ_LIMIT_MS))
        .maybeSingle();
      if (error) return null;
      const v = (data as { island_tour_seen?: unknown } | null)?.island_tour_seen;
      return typeof v === "boolean" ? v : null;
    } catch {
      return null;
    }
  }

  async markIslandTourSeen(): Promise<boolean> {
    const u = await this.maybeUser();
    if (!u) return false;
    try {
      const { data, error } = await this.client
        .from("vt_profiles")
        .update({ island_tour_seen: true })
        .eq("id", u.id)
        .select("id")
        .abortSignal(AbortSignal.timeout(READ_LIMIT_MS));
      return !error && Array.isArray(data) && data.length > 0;
    } catch {
      return false;
    }
  }

  async listVoices(): Promise<Voice[]> {
    const id = await this.uid();
    const { data, error } = await this.client
      .from("vt_voices")
      .select("*")
      .eq("user_id", id)
      .order("created_at", { ascending: false });
    if (error) throw new Error(error.message);
    return toVoices(data);
  }

  async setActiveVoice(voiceId: string): Promise<void> {
    const id = await this.uid();
    const off = await this.client.from("vt_voices").update({ is_active: false }).eq("user_id", id).neq("id", voiceId);
    if (off.error) throw new Error(off.error.message);
    const on = await this.client.from("vt_voices").update({ is_active: true }).eq("id", voiceId).eq("user_id", id);
    if (on.error) throw new Error(on.error.message);
  }

  async renameVoice(voiceId: string, name: string): Promise<void> {
    const { error } = await this.client
      .from("vt_voices")
      .update({ name: name.trim().slice(0, 60) })
      .eq("id", voiceId);
    if (error) throw new Error(error.message);
  }

  async deleteVoice(voiceId: string): Promise<void> {
    const { error } = await this.client.from("vt_voices").delete().eq("id", voiceId);
    if (error) throw new Error(error.message);
  }

  async listGenericPicks(): Promise<GenericPick[]> {
    const id = await this.uid();
    const { data, error } = await this.client
      .from("vt_generic_voice_picks")
      .select("gender, voice_id, rank")
      .eq("user_id", id)
      .order("rank");
    if (error) throw new Error(error.message);
    return toGenericPicks(data);
  }

  async voiceRecordingUrl(voiceId: string): Promise<string | null> {
    try {
      const u = await this.maybeUser();
      if (!u) return null;
      const v = await this.client
        .from("vt_voices")
        .select("recording_id")
        .eq("id", voiceId)
        .eq("user_id", u.id)
        .maybeSingle();
      const rec = str((v.data as { recording_id?: unknown } | null)?.recording_id);
      if (v.error || !rec) return null;
      const r = await this.client.from("vt_recordings").select("storage_path").eq("id", rec).maybeSingle();
      const path = str((r.data as { storage_path?: unknown } | null)?.storage_path);
      if (r.error || !path) return null;
      const s = await this.client.storage.from(BUCKET).createSignedUrl(path, 600);
      return s.error ? null : (s.data?.signedUrl ?? null);
    } catch {
      return null;
    }
  }

  async chooseGenericVoice(): Promise<never> {
    throw new Error("generic_voice_local");
  }

  // ---- realtime ----------------------------------------------------------------

  private watch(
    channelName: string,
    filter: { event: "UPDATE" | "*"; table: string; filter: string },
    onRow: (row: Record<string, unknown>) => void,
  ): () => void {
    let stopped = false;
    let channel: ReturnType<SupabaseClient["channel"]> | null = null;
    void (async () => {
      const u = await this.getUser();
      await this.client.realtime.setAuth(u?.accessToken ?? null);
      if (stopped) return;
      channel = this.client
        .channel(channelName)
        .on(
          "postgres_changes" as never,
          { event: filter.event, schema: "public", table: filter.table, filter: filter.filter } as never,
          ((payload: { new?: Record<string, unknown> }) => onRow(payload?.new ?? {})) as never,
        )
        .subscribe();
    })().catch(() => {});
    return () => {
      stopped = true;
      if (channel) void this.client.removeChannel(channel);
    };
  }

  watchPhoneCall(callId: string, onRow: (row: Record<string, unknown>) => void): () => void {
    return this.watch(
      `vt-phone-call:${callId}`,
      { event: "UPDATE", table: "vt_phone_calls", filter: `id=eq.${callId}` },
      onRow,
    );
  }

  watchPhoneOffers(userId: string, onRow: (row: Record<string, unknown>) => void): () => void {
    return this.watch(
      `vt-phone-offers:${userId}`,
      { event: "*", table: "vt_phone_call_offers", filter: `user_id=eq.${userId}` },
      onRow,
    );
  }

  // ---- voice API -------------------------------------------------------------------

  private async authed(): Promise<Record<string, string> | null> {
    const u = await this.maybeUser();
    return u ? { Authorization: `Bearer ${u.accessToken}` } : null;
  }

  async listGenericCatalog(webUrl: string): Promise<GenericVoice[]> {
    const auth = await this.authed();
    if (!auth || !webBase(webUrl)) return [];
    const res = await webFetch(webJoin(webUrl, "api/translate/voices/generic"), { headers: auth });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return pickGenericCatalog((await replyJson(res)).catalog);
  }

  private sampleForm(sample: VoiceSample, fields: Record<string, string>): FormData {
    const form = new FormData();
    form.append("file", sample.blob, `sample.${sampleExt(sample.blob.type)}`);
    for (const [k, v] of Object.entries(fields)) form.append(k, v);
    return form;
  }

  async prepareVoice(webUrl: string, sample: VoiceSample): Promise<PreparedVoice | null> {
    try {
      const auth = await this.authed();
      if (!auth || !webBase(webUrl)) return null;
      const form = this.sampleForm(sample, { language: sample.language ?? "", durationS: sample.durationS.toFixed(1) });
      const res = await webFetch(webJoin(webUrl, "api/translate/voice/prepare"), {
        method: "POST",
        headers: auth,
        body: form,
      });
      if (!res.ok) return null;
      return toPreparedVoice(await replyJson(res));
    } catch {
      return null;
    }
  }

  async discardRecording(webUrl: string, recordingId: string): Promise<void> {
    try {
      const auth = await this.authed();
      if (!auth) return;
      await webFetch(webJoin(webUrl, `api/translate/recordings/${encodeURIComponent(recordingId)}`), {
        method: "DELETE",
        headers: auth,
      });
    } catch {
      /* ignored */
    }
  }

  async speakerProfile(webUrl: string, device: string): Promise<SpeakerFilter | null> {
    try {
      const auth = await this.authed();
      const dev = device.trim().slice(0, 160);
      if (!auth || !webBase(webUrl) || !dev) return null;
      const res = await webFetch(
        withQuery(webJoin(webUrl, "api/translate/speaker-profile"), { platform: "desktop", device: dev }),
        { headers: auth },
      );
      if (!res.ok) return null;
      return toSpeakerFilter((await replyJson(res)).speaker_filter);
    } catch {
      return null;
    }
  }

  async setSpeakerFilter(webUrl: string, device: string, on: boolean): Promise<SpeakerFilter | null> {
    try {
      const auth = await this.authed();
      const dev = device.trim().slice(0, 160);
      if (!auth || !webBase(webUrl) || !dev) return null;
      const res = await webFetch(webJoin(webUrl, "api/translate/speaker-profile"), {
        method: "PATCH",
        headers: auth,
        json: { platform: "desktop", device: dev, on },
      });
      if (!res.ok) return null;
      return toSpeakerFilter((await replyJson(res)).speaker_filter);
    } catch {
      return null;
    }
  }

  async enrollSpeaker(
    webUrl: string,
    sample: VoiceSample & { device: string },
  ): Promise<"ok" | "too_little_voice" | "unavailable"> {
    try {
      const auth = await this.authed();
      if (!auth || !webBase(webUrl)) return "unavailable";
      const fields: Record<string, string> = {
        platform: "desktop",
        device: sample.device.trim().slice(0, 160),
        durationS: sample.durationS.toFixed(1),
        consent: "true",
        consent_source: sample.source ?? "",
      };
      if (sample.filterOn) fields.filter_on = "true";
      const res = await webFetch(webJoin(webUrl, "api/translate/speaker-profile"), {
        method: "POST",
        headers: auth,
        body: this.sampleForm(sample, fields),
      });
      if (res.ok) return "ok";
      return res.status === 422 ? "too_little_voice" : "unavailable";
    } catch {
      return "unavailable";
    }
  }

  async cloneVoice(webUrl: string, sample: VoiceSample, onStage?: (stage: "upload" | "clone") => void): Promise<Voice> {
    const auth = await this.authed();
    if (!auth) throw new Error("not signed in");
    const u = (await this.getUser())!;
    const name = sample.name ?? "";
    const common = { name, language: sample.language ?? "", durationS: sample.durationS.toFixed(1) };
    const url = `${webBase(webUrl)}/api/translate/voice`;
    let form: FormData;
    let fallbackId: string;
    if (sample.recordingId) {
      onStage?.("clone");
      form = new FormData();
      form.append("recordingId", sample.recordingId);
      for (const [k, v] of Object.entries(common)) form.append(k, v);
      fallbackId = sample.recordingId;
    } else {
      onStage?.("upload");
      const path = `${u.id}/${crypto.randomUUID()}.${storageExt(`x.${sampleExt(sample.blob.type)}`)}`;
      const up = await this.client.storage
        .from(BUCKET)
        .upload(path, sample.blob, { contentType: sample.blob.type || "audio/webm", upsert: false });
      if (up.error) throw new Error(up.error.message);
      onStage?.("clone");
      form = this.sampleForm(sample, { ...common, storagePath: path });
      fallbackId = path;
    }
    const res = await webFetch(url, { method: "POST", headers: auth, body: form });
    const reply = await replyJson(res);
    if (!res.ok || !str(reply.voiceId)) {
      throw new Error(str(reply.message) || str(reply.error) || `HTTP ${res.status}`);
    }
    return {
      id: str(reply.id) || fallbackId,
      name,
      providerVoiceId: str(reply.voiceId),
      kind: "cloned",
      createdAt: new Date(this.clock()).toISOString(),
      isActive: reply.isActive === true,
    };
  }

  async voiceCatalog(webUrl: string, lang: string): Promise<CatalogVoice[]> {
    const auth = (await this.authed()) ?? {};
    const res = await webFetch(withQuery(webJoin(webUrl, "api/translate/voices/catalog"), { lang }), {
      headers: auth,
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`voice catalog ${res.status}`);
    return toCatalog((await replyJson(res)).voices);
  }

  async voiceSample(webUrl: string, voice: string, lang: string): Promise<string | null> {
    try {
      const auth = (await this.authed()) ?? {};
      const res = await webFetch(withQuery(webJoin(webUrl, "api/voices/sample"), { voice, lang }), {
        headers: auth,
        limitMs: 75_000,
      });
      if (!res.ok) return null;
      const url = str((await replyJson(res)).url);
      return url.startsWith("https://") ? url : null;
    } catch {
      return null;
    }
  }

  async getLastVoice(webUrl: string): Promise<VoiceChoice | null> {
    const res = await webFetch(webJoin(webUrl, "api/translate/voices/last"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`last voice ${res.status}`);
    return readVoiceChoice((await replyJson(res)).choice);
  }

  async setLastVoice(webUrl: string, choice: VoiceChoice): Promise<void> {
    const res = await webFetch(webJoin(webUrl, "api/translate/voices/last"), {
      method: "PUT",
      headers: await this.bearer(),
      json: { choice },
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`last voice ${res.status}`);
  }

  async faceAvatars(webUrl: string): Promise<AvatarBank> {
    const res = await webFetch(webJoin(webUrl, "api/face/avatars"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`face avatars ${res.status}`);
    return toAvatarBank(await replyJson(res));
  }

  async getFacePrefs(webUrl: string): Promise<FacePrefs | null> {
    const res = await webFetch(webJoin(webUrl, "api/face/prefs"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`face prefs ${res.status}`);
    return toFacePrefs(await replyJson(res));
  }

  async setFacePrefs(webUrl: string, prefs: FacePrefs): Promise<void> {
    const res = await webFetch(webJoin(webUrl, "api/face/prefs"), {
      method: "PUT",
      headers: await this.bearer(),
      json: writeFacePrefs(prefs),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`face prefs ${res.status}`);
  }

  async faceLoop(webUrl: string, avatarId: string, variation: string): Promise<FaceLoop> {
    try {
      const url = withQuery(webJoin(webUrl, `api/face/avatars/${encodeURIComponent(avatarId)}/loop`), { variation });
      const res = await webFetch(url, { headers: await this.bearer(), limitMs: READ_LIMIT_MS });
      return toFaceLoop(res.status, res.status === 200 ? await replyJson(res) : {});
    } catch {
      return { ok: false, code: "failed" };
    }
  }

  async getOrgContext(webUrl: string): Promise<OrgContext> {
    const res = await webFetch(webJoin(webUrl, "api/me/entitlements"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`entitlements ${res.status}`);
    return toOrgContext(await replyJson(res));
  }

  async getOrgBrand(webUrl: string): Promise<OrgBrand | null> {
    return (await this.getOrgContext(webUrl)).brand;
  }

  // ---- rooms, meetings and the desktop API -------------------------------------------

  async listEvents(webUrl: string): Promise<EventLink[]> {
    const res = await webFetch(webJoin(webUrl, "api/events"), { headers: await this.bearer() });
    return toEvents(await replyRule(res));
  }

  async registerRoom(webUrl: string, room: NewRoom): Promise<RegisteredRoom> {
    const body: Record<string, unknown> = { id: room.id, visibility: room.visibility, active: room.active ?? true };
    if (room.name !== undefined) body.name = room.name;
    if (room.reserved) body.reserved = true;
    if (room.venue !== undefined) body.venue = room.venue;
    if (room.title !== undefined) body.title = room.title;
    const res = await webFetch(webJoin(webUrl, "api/translate/rooms"), {
      method: "POST",
      headers: await this.bearer(),
      json: body,
    });
    return toRegisteredRoom(await replyRule(res), room.id);
  }

  async roomVenue(webUrl: string, roomId: string): Promise<"video" | "app" | "phone" | null> {
    try {
      const res = await webFetch(webJoin(webUrl, `api/translate/rooms/${encodeURIComponent(roomId)}`), {
        limitMs: 8_000,
      });
      if (!res.ok) return null;
      const v = (await replyJson(res)).venue;
      return v === "video" || v === "app" || v === "phone" ? v : null;
    } catch {
      return null;
    }
  }

  async listRoomMembers(webUrl: string, roomId: string): Promise<RoomMember[]> {
    const res = await webFetch(webJoin(webUrl, `api/translate/rooms/${encodeURIComponent(roomId)}/members`), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    return toMembers(await replyRule(res));
  }

  async decideRoomMember(webUrl: string, roomId: string, userId: string, action: "approve" | "deny"): Promise<void> {
    const res = await webFetch(webJoin(webUrl, `api/translate/rooms/${encodeURIComponent(roomId)}/members`), {
      method: "POST",
      headers: await this.bearer(),
      json: { action, user_id: userId },
      limitMs: READ_LIMIT_MS,
    });
    await replyRule(res);
  }

  async createMeeting(webUrl: string, input: { title?: string; visibility: "public" | "private" }): Promise<Meeting> {
    const title = (input.title ?? "").trim().slice(0, 120);
    const body: Record<string, unknown> = title
      ? { title, visibility: input.visibility }
      : { visibility: input.visibility };
    const res = await webFetch(webJoin(webUrl, "api/rooms"), {
      method: "POST",
      headers: await this.bearer(),
      json: body,
    });
    return toOneMeeting(await replyRule(res), roomsBase());
  }

  async updateMeeting(webUrl: string, id: string, patch: Record<string, unknown>): Promise<Meeting> {
    const res = await webFetch(webJoin(webUrl, `api/rooms/${encodeURIComponent(id)}`), {
      method: "PATCH",
      headers: await this.bearer(),
      json: patch,
    });
    return toOneMeeting(await replyRule(res), roomsBase());
  }

  async listUpcomingMeetings(webUrl: string): Promise<Meeting[]> {
    const res = await webFetch(webJoin(webUrl, "api/rooms/upcoming"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    return toMeetings(await replyRule(res), roomsBase(), false);
  }

  async listMeetingsRange(webUrl: string, from: Date | number, to: Date | number): Promise<Meeting[]> {
    const url = withQuery(webJoin(webUrl, "api/rooms/upcoming"), {
      from: new Date(from).toISOString(),
      to: new Date(to).toISOString(),
    });
    const res = await webFetch(url, { headers: await this.bearer(), limitMs: READ_LIMIT_MS });
    return toMeetings(await replyRule(res), roomsBase(), true);
  }

  async listLiveRooms(webUrl: string): Promise<LiveRoom[]> {
    const res = await webFetch(webJoin(webUrl, "api/rooms/live"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    return toLiveRooms(await replyRule(res), roomsBase());
  }

  async legalStatus(webUrl: string): Promise<{ pending: number } | null> {
    try {
      const res = await webFetch(webJoin(webUrl, "api/legal/status"), {
        headers: await this.bearer(),
        limitMs: READ_LIMIT_MS,
      });
      if (!res.ok) return null;
      const p = (await replyJson(res)).pending;
      return { pending: Array.isArray(p) ? p.length : 0 };
    } catch {
      return null;
    }
  }

  async webHandoffUrl(webUrl: string, next: string, target?: string): Promise<string> {
    const res = await webFetch(webJoin(webUrl, "api/desktop/handoff"), {
      method: "POST",
      headers: await this.bearer(),
      json: target ? { next, target } : { next },
      limitMs: READ_LIMIT_MS,
    });
    const url = str((await replyRule(res)).url);
    if (!/^https?:\/\//.test(url)) throw new Error("handoff returned no url");
    return url;
  }

  async browserRoom(webUrl: string): Promise<BrowserRoom> {
    const res = await webFetch(webJoin(webUrl, "api/desktop/browser-room"), {
      headers: await this.bearer(),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) return { ...EMPTY_BROWSER_ROOM };
    return toBrowserRoom(await replyJson(res));
  }

  async sendPresence(webUrl: string, presence: Presence): Promise<void> {
    const res = await webFetch(webJoin(webUrl, "api/desktop/presence"), {
      method: "POST",
      headers: await this.bearer(),
      json: presenceBody(presence),
      limitMs: READ_LIMIT_MS,
    });
    if (!res.ok) throw new Error(`presence ${res.status}`);
  }
}
