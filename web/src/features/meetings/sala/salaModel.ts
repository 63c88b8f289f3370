// The room model of the views. Before a room: the entry (what opens it, the
// links the native side queued, creating, joining and switching rooms). Inside
// one: the room's events folded into a roster and captions, the wait for the
// host's admission, the host's admission requests, the heard language, the
// automatic choice of the voice that goes into the video call, and leaving.
//
// One model per view that owns rooms (the bar's is shared by its cards). It
// reaches the native side, the back end and the engine only through its port,
// so a test gives it a port of its own; timers are the page's own.
import type { RoomMember } from "../../../platform/backend/records";
import type { SalaJoin } from "../../../platform/types";
import { createStore, type Store } from "../../../platform/store";
import type { EngineSnapshot, RoomStatus } from "../../engine";
import { applyRoomCaption, emptyRoomCaptions, prunePartials, type RoomCaptions } from "../../captions";
import {
  applySpeaking,
  applyVoiceState,
  DEFAULT_ROSTER,
  isApprovalWait,
  isPhoneRoom,
  parseRoster,
  randomRoomId,
  roomLinkAction,
  type RoomLinkAction,
  type Roster,
} from "../rules/rooms";
import { CALL_VOICE_STEP_MS, initialCallVoice, stepCallVoice, type CallVoiceAuto } from "./callVoice";
import {
  fillEntryRequest,
  linkEntry,
  readSalaLink,
  type SalaEntryRequest,
  type SalaLink,
  type SalaStart,
} from "./entry";

export const MEMBER_POLL_MS = 5000;
export const PARTIAL_PRUNE_MS = 2000;
export const WAITING_LONG_MS = 600_000;

type Unlisten = () => void;
export type LogFn = (level: "info" | "warn" | "error", event: string, message: string, fields?: object) => void;

/** The engine as the model uses it: its picture and the room actions. */
export interface SalaEngine {
  getSnapshot(): EngineSnapshot;
  subscribe(listener: () => void): () => void;
  startSala(join: SalaJoin): Promise<void>;
  leaveSala(): Promise<void>;
  stop(): Promise<void>;
}

export interface SalaPort {
  inShell: boolean;
  engine: SalaEngine;
  /** The name sent when joining. */
  displayName(): string;
  newSalaId(): Promise<string>;
  takeSalaLinks(): Promise<unknown>;
  setSalaHears(hears: string): Promise<unknown>;
  setSalaCallVoice(voice: string): Promise<unknown>;
  onSalaLink(h: () => void): Promise<Unlisten>;
  /** Server messages of the room's session (events of direction "room"). */
  onRoomEvent(h: (event: unknown) => void): Promise<Unlisten>;
  registerRoom(room: { id: string; visibility: "private" | "public"; name: string }): Promise<unknown>;
  listRoomMembers(room: string): Promise<RoomMember[]>;
  decideRoomMember(room: string, userId: string, action: "approve" | "deny"): Promise<unknown>;
  log: LogFn;
  now(): number;
}

export interface SalaOptions {
  /** Whether this model takes the room links the native side queued (the bar does, the rooms window does not). */
  drainLinks?: boolean;
  /** Outside the application: a fixed picture to show instead of the engine's. */
  preview?: Partial<SalaSnapshot> | null;
}

export interface SalaSnapshot {
  entry: SalaEntryRequest | null;
  switchTo: SalaLink | null;
  busy: boolean;
  error: string | null;
  /** A room runs (its status exists). */
  active: boolean;
  state: RoomStatus | null;
  join: SalaJoin | null;
  /** The room session's state. */
  conn: string | null;
  waitingSince: number | null;
  roster: Roster;
  captions: RoomCaptions;
  ready: Record<string, unknown> | null;
  knocks: RoomMember[];
  inviteOpen: boolean;
  callVoice: CallVoiceAuto;
  /** Someone in the call is outside the room: the translated voice goes into the call. */
  voiceForOthers: boolean;
  voiceOriginal: boolean;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function rosterOf(status: RoomStatus | null): Roster {
  const r = status?.roster;
  return isObj(r) ? parseRoster({ ...r, type: "roster" }) : { ...DEFAULT_ROSTER, participants: [], langs: [] };
}

/** The engine's picture changes with every level reading: a new one only when what the views read changed. */
function sameSnapshot(a: SalaSnapshot | undefined, b: SalaSnapshot): boolean {
  if (!a) return false;
  for (const k of Object.keys(b) as (keyof SalaSnapshot)[]) {
    if (k === "state") continue;
    if (a[k] !== b[k]) return false;
  }
  return a.state === b.state || JSON.stringify(a.state) === JSON.stringify(b.state);
}

export class SalaModel {
  private own: Omit<SalaSnapshot, "active" | "state" | "join" | "conn" | "voiceForOthers" | "voiceOriginal">;
  private readonly store: Store<SalaSnapshot>;
  private attached = false;
  private offs: (Promise<Unlisten> | Unlisten)[] = [];
  private lastRoom: string | null = null;
  private lastAuto = false;
  private pollKey: string | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollGen = 0;
  private voiceTimer: ReturnType<typeof setInterval> | null = null;
  private voiceSending = false;
  private pruneTimer: ReturnType<typeof setInterval> | null = null;
  private readonly drainLinks: boolean;
  private readonly preview: Partial<SalaSnapshot> | null;

  constructor(
    private readonly port: SalaPort,
    options: SalaOptions = {},
  ) {
    this.drainLinks = options.drainLinks ?? true;
    this.preview = port.inShell ? null : (options.preview ?? null);
    this.own = {
      entry: null,
      switchTo: null,
      busy: false,
      error: null,
      waitingSince: null,
      roster: rosterOf(null),
      captions: emptyRoomCaptions(),
      ready: null,
      knocks: [],
      inviteOpen: false,
      callVoice: initialCallVoice(port.now()),
    };
    if (this.preview) {
      const { entry, switchTo, waitingSince, roster, captions, knocks, inviteOpen, callVoice } = this.preview;
      this.own = {
        ...this.own,
        ...(entry !== undefined && { entry }),
        ...(switchTo !== undefined && { switchTo }),
        ...(waitingSince !== undefined && { waitingSince }),
        ...(roster && { roster }),
        ...(captions && { captions }),
        ...(knocks && { knocks }),
        ...(inviteOpen !== undefined && { inviteOpen }),
        ...(callVoice && { callVoice }),
      };
    }
    // Its first view attaches it to the engine and the native side, its last detaches it.
    this.store = createStore(this.derive(), {
      start: () => {
        this.attach();
        return () => this.detach();
      },
    });
  }

  getSnapshot = (): SalaSnapshot => this.store.getSnapshot();

  subscribe = (l: () => void): (() => void) => this.store.subscribe(l);

  // ---- the picture -----------------------------------------------------------

  private engineSnap(): EngineSnapshot {
    return this.port.engine.getSnapshot();
  }

  private roomStatus(): RoomStatus | null {
    if (this.preview && "state" in this.preview) return this.preview.state ?? null;
    const s = this.engineSnap().state.sala;
    return isObj(s) ? (s as RoomStatus) : null;
  }

  private derive(): SalaSnapshot {
    const e = this.engineSnap();
    const state = this.roomStatus();
    const p = this.preview;
    const join = p && "join" in p ? (p.join ?? null) : e.salaJoin;
    const conn = p && "conn" in p ? (p.conn ?? null) : (e.sessions.room?.state ?? null);
    const auto = state?.callVoiceAuto === true;
    const cv = this.own.callVoice;
    return {
      ...this.own,
      active: state !== null,
      state,
      join,
      conn,
      voiceForOthers: auto && cv.mode === "translated" && cv.reason === "unowned",
      voiceOriginal: auto && state?.callVoice === "original",
    };
  }

  private set(change: Partial<SalaModel["own"]>): void {
    this.own = { ...this.own, ...change };
    this.publish();
  }

  private publish(): void {
    this.store.set((held) => {
      const next = this.derive();
      return sameSnapshot(held, next) ? held : next;
    });
  }

  // ---- life ------------------------------------------------------------------

  attach(): void {
    if (this.attached) return;
    this.attached = true;
    this.offs.push(this.port.engine.subscribe(() => this.onEngine()));
    this.onEngine();
    if (!this.port.inShell) return;
    this.offs.push(this.port.onRoomEvent((ev) => this.onRoomEvent(ev)));
    if (this.drainLinks) {
      this.offs.push(this.port.onSalaLink(() => void this.takeLinks()));
      void this.takeLinks();
    }
  }

  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    for (const off of this.offs.splice(0)) {
      if (typeof off === "function") off();
      else
        off.then(
          (f) => f(),
          () => {},
        );
    }
    this.stopPoll();
    this.stopVoice();
    this.stopPrune();
  }

  // ---- the engine's changes ---------------------------------------------------

  private onEngine(): void {
    const e = this.engineSnap();
    const status = this.roomStatus();
    const room = status?.room ?? "";
    const now = this.port.now();
    const change: Partial<SalaModel["own"]> = {};
    if (this.lastRoom !== null && room !== this.lastRoom) {
      // The room's first events can come before the status that names it: a room
      // that begins keeps what arrived since the last one ended.
      const begins = this.lastRoom === "";
      if (!begins || isObj(status?.roster)) change.roster = rosterOf(status);
      if (!begins) change.captions = emptyRoomCaptions();
      change.knocks = [];
      if (!room) change.ready = null;
    }
    const roomChanged = this.lastRoom !== room;
    this.lastRoom = room;

    const session = e.sessions.room;
    const waiting = status !== null && session?.state === "connecting" && isApprovalWait(session.detail);
    const waitingSince = waiting ? (this.own.waitingSince ?? now) : null;
    if (!this.preview && waitingSince !== this.own.waitingSince) change.waitingSince = waitingSince;

    const auto = status?.callVoiceAuto === true;
    if (auto && (!this.lastAuto || roomChanged)) change.callVoice = initialCallVoice(now);
    this.lastAuto = auto;

    if (Object.keys(change).length) this.set(change);
    else this.publish();

    this.followPoll(status, e.state.status);
    if (auto && this.port.inShell) this.startVoice();
    else this.stopVoice();
  }

  // ---- the room's events -------------------------------------------------------

  private onRoomEvent(ev: unknown): void {
    if (!isObj(ev)) return;
    const now = this.port.now();
    switch (ev.type) {
      case "ready":
        this.set({ ready: ev });
        return;
      case "roster":
        this.set({ roster: parseRoster(ev) });
        return;
      case "speaking": {
        const roster = applySpeaking(this.own.roster, ev);
        if (roster !== this.own.roster) this.set({ roster });
        return;
      }
      case "voice_state": {
        const roster = applyVoiceState(this.own.roster, ev);
        if (roster !== this.own.roster) this.set({ roster });
        return;
      }
      case "caption":
      case "caption_tr": {
        const captions = applyRoomCaption(this.own.captions, ev, now);
        if (captions !== this.own.captions) this.set({ captions });
        this.followPrune();
        return;
      }
      case "error":
        if (
          typeof ev.code === "string" &&
          ev.code &&
          (ev.stage === undefined || ev.stage === null || ev.stage === "")
        ) {
          const text = typeof ev.message === "string" && ev.message ? ev.message : ev.code;
          this.port.log("warn", "sala.ended", text, { code: ev.code });
        }
        return;
    }
  }

  private followPrune(): void {
    const any = Object.keys(this.own.captions.partials).length > 0;
    if (any && this.pruneTimer === null) {
      this.pruneTimer = setInterval(() => {
        const captions = prunePartials(this.own.captions, this.port.now());
        if (captions !== this.own.captions) this.set({ captions });
        if (Object.keys(this.own.captions.partials).length === 0) this.stopPrune();
      }, PARTIAL_PRUNE_MS);
    } else if (!any) {
      this.stopPrune();
    }
  }

  private stopPrune(): void {
    if (this.pruneTimer !== null) clearInterval(this.pruneTimer);
    this.pruneTimer = null;
  }

  // ---- admission requests (host) -------------------------------------------------

  private followPoll(status: RoomStatus | null, engineStatus: string): void {
    const room = status?.room ?? "";
    const wanted =
      this.port.inShell && status?.owner === true && room !== "" && !isPhoneRoom(room) && engineStatus === "running";
    const key = wanted ? room : null;
    if (key === this.pollKey) return;
    this.stopPoll();
    this.pollKey = key;
    if (key === null) return;
    const gen = this.pollGen;
    const list = () => {
      this.port.listRoomMembers(key).then(
        (members) => {
          // A listing that answers after the poll stopped or moved on is discarded.
          if (gen !== this.pollGen || !Array.isArray(members)) return;
          this.set({ knocks: members.filter((m) => m.status === "pending") });
        },
        () => {},
      );
    };
    list();
    this.pollTimer = setInterval(list, MEMBER_POLL_MS);
  }

  private stopPoll(): void {
    this.pollGen++;
    this.pollKey = null;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  admit = (userId: string): void => this.decide(userId, "approve");
  deny = (userId: string): void => this.decide(userId, "deny");

  private decide(userId: string, action: "approve" | "deny"): void {
    this.set({ knocks: this.own.knocks.filter((k) => k.userId !== userId) });
    const room = this.roomStatus()?.room ?? "";
    if (!room) return;
    this.port
      .decideRoomMember(room, userId, action)
      .catch((e) => this.port.log("warn", "sala.decide_failed", message(e), { action }));
  }

  // ---- the automatic call voice ------------------------------------------------------

  private startVoice(): void {
    if (this.voiceTimer !== null) return;
    this.voiceTimer = setInterval(() => this.stepVoice(), CALL_VOICE_STEP_MS);
  }

  private stopVoice(): void {
    if (this.voiceTimer !== null) clearInterval(this.voiceTimer);
    this.voiceTimer = null;
  }

  private stepVoice(): void {
    const status = this.roomStatus();
    if (!status || status.callVoiceAuto !== true) return;
    const next = stepCallVoice(this.own.callVoice, {
      now: this.port.now(),
      callSpeech: status.callSpeech === true,
      someoneSpeaking: this.own.roster.participants.some((p) => p.speaking),
      roomVoicePlaying: status.roomVoicePlaying === true,
    });
    const cv = this.own.callVoice;
    const changed =
      next.mode !== cv.mode ||
      next.reason !== cv.reason ||
      next.cleanSince !== cv.cleanSince ||
      next.unownedSince !== cv.unownedSince;
    // lastOwnedAt alone moves every step while someone speaks: no new picture for it.
    if (changed) this.set({ callVoice: next });
    else this.own = { ...this.own, callVoice: next };
    if (next.mode !== status.callVoice && !this.voiceSending) {
      this.voiceSending = true;
      this.port
        .setSalaCallVoice(next.mode)
        .then(
          (done) => {
            if (done) this.port.log("info", "sala.call_voice", next.mode, { reason: next.reason });
          },
          () => {},
        )
        .finally(() => (this.voiceSending = false));
    }
  }

  // ---- room links ---------------------------------------------------------------

  /** Takes the queued links; the last one counts. The decision, or none when there was no link. */
  takeLinks = async (): Promise<RoomLinkAction | null> => {
    let raw: unknown;
    try {
      raw = await this.port.takeSalaLinks();
    } catch {
      return null;
    }
    if (!Array.isArray(raw) || raw.length === 0) return null;
    const link = readSalaLink(raw[raw.length - 1]);
    if (!link) return null;
    return this.applyLink(link);
  };

  private applyLink(link: SalaLink): RoomLinkAction {
    const e = this.engineSnap();
    const running = e.state.status === "running" || e.state.status === "starting";
    const currentRoom = e.salaJoin?.room || this.roomStatus()?.room || "";
    const decision = roomLinkAction(link, { running, currentRoom });
    this.port.log("info", "sala.link", decision, { go: link.go });
    if (decision === "ask") this.set({ error: null, entry: null, switchTo: link });
    else if (decision === "open") this.set({ error: null, switchTo: null, entry: linkEntry(link) });
    else this.set({ error: null });
    return decision;
  }

  confirmSwitch = async (): Promise<void> => {
    const link = this.own.switchTo;
    this.set({ switchTo: null });
    if (!link) return;
    const e = this.engineSnap();
    if (e.state.status === "running" || e.state.status === "starting") {
      try {
        await (e.salaJoin ? this.port.engine.leaveSala() : this.port.engine.stop());
      } catch {
        // The join step still opens: the user sees what runs and may try again.
      }
    }
    this.set({ entry: linkEntry(link) });
  };

  cancelSwitch = (): void => this.set({ switchTo: null });

  // ---- the entry ------------------------------------------------------------------

  openEntry = (request: Partial<SalaEntryRequest> = {}): void =>
    this.set({ entry: fillEntryRequest(request), error: null });

  closeEntry = (): void => this.set({ entry: null });

  private async startRoom(start: SalaStart, owner: boolean): Promise<void> {
    const join: SalaJoin = {
      room: start.room,
      speaks: start.speaks,
      hears: start.hears,
      displayName: this.port.displayName(),
      role: start.role,
      callVoice: start.callVoice,
      owner,
    };
    await this.port.engine.startSala(join);
  }

  create = async (start: SalaStart): Promise<void> => {
    this.set({ busy: true, error: null });
    try {
      const id = this.port.inShell ? await this.port.newSalaId() : randomRoomId();
      await this.port.registerRoom({ id, visibility: start.visibility, name: this.port.displayName() });
      await this.startRoom({ ...start, room: id }, true);
      this.set({ entry: null });
    } catch (e) {
      this.set({ error: message(e) });
      this.port.log("error", "sala.create_failed", message(e));
    } finally {
      this.set({ busy: false });
    }
  };

  enter = async (start: SalaStart): Promise<void> => {
    this.set({ busy: true, error: null });
    try {
      await this.startRoom(start, false);
      this.set({ entry: null });
    } catch (e) {
      this.set({ error: message(e) });
    } finally {
      this.set({ busy: false });
    }
  };

  // ---- inside a room -------------------------------------------------------------------

  setHears = (language: string): void => {
    const status = this.roomStatus();
    if (!this.port.inShell || !status || language === status.hears) return;
    this.port.setSalaHears(language).then(
      () => this.port.log("info", "sala.hears", language),
      (e) => this.port.log("warn", "sala.hears_failed", message(e)),
    );
  };

  leave = async (): Promise<void> => {
    this.set({ knocks: [] });
    await this.port.engine.leaveSala();
  };

  setInviteOpen = (open: boolean): void => this.set({ inviteOpen: open });
}
