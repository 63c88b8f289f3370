// The room model on a port of its own with fake timers: room links, creating
// and joining, the admission wait, the host's member poll, the heard language,
// the room's events and the automatic call voice.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialEngineSnapshot, type EngineSnapshot } from "../../../../src/features/engine/engineStore";
import { readEngineStatus } from "../../../../src/features/engine/status";
import { SalaModel, type SalaPort } from "../../../../src/features/meetings/sala/salaModel";
import type { RoomMember } from "../../../../src/platform/backend/records";
import type { SalaJoin } from "../../../../src/platform/types";

type Logged = [string, string, string, object | undefined];

/** An engine whose picture the test sets, recording the room actions. */
class FakeEngine {
  snap: EngineSnapshot = initialEngineSnapshot();
  listeners = new Set<() => void>();
  calls: string[] = [];
  joins: SalaJoin[] = [];
  getSnapshot = () => this.snap;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  startSala = async (j: SalaJoin) => {
    this.joins.push(j);
    this.calls.push(`startSala ${j.room}`);
    this.set({ salaJoin: j });
  };
  leaveSala = async () => {
    this.calls.push("leaveSala");
    this.set({ salaJoin: null });
  };
  stop = async () => void this.calls.push("stop");
  set(change: Partial<EngineSnapshot>) {
    this.snap = { ...this.snap, ...change };
    for (const l of [...this.listeners]) l();
  }
  /** Running (or not) with a room status and the room session's state. */
  room(status: string, sala: Record<string, unknown> | null, session?: { state: string; detail?: string }) {
    this.set({
      state: readEngineStatus({ status, sala }),
      sessions: {
        ...this.snap.sessions,
        room: session
          ? {
              direction: "room",
              state: session.state,
              detail: session.detail ?? "",
              src: "",
              dst: "",
              voice: "",
              server: null,
              engines: null,
              passthrough: false,
              stage: "",
            }
          : null,
      },
    });
  }
}

function setup(opts: { links?: unknown[][]; members?: () => Promise<RoomMember[]>; inShell?: boolean } = {}) {
  const engine = new FakeEngine();
  const logged: Logged[] = [];
  const native: string[] = [];
  let onLink: (() => void) | null = null;
  let onEvent: ((e: unknown) => void) | null = null;
  const queue = [...(opts.links ?? [])];
  const port: SalaPort = {
    inShell: opts.inShell ?? true,
    engine,
    displayName: () => "Ana",
    newSalaId: async () => "new-room-id",
    takeSalaLinks: async () => queue.shift() ?? [],
    setSalaHears: vi.fn(async (h: string) => {
      native.push(`hears ${h}`);
      if (h === "xx") throw "invalid_language";
    }),
    // As the native side: the room's status follows, and the answer says whether it changed.
    setSalaCallVoice: vi.fn(async (v: string) => {
      native.push(`callVoice ${v}`);
      const sala = engine.snap.state.sala;
      if (!sala || sala.callVoice === v) return false;
      engine.set({ state: { ...engine.snap.state, sala: { ...sala, callVoice: v } } });
      return true;
    }),
    onSalaLink: async (h) => {
      onLink = h;
      return () => (onLink = null);
    },
    onRoomEvent: async (h) => {
      onEvent = h;
      return () => (onEvent = null);
    },
    registerRoom: vi.fn(async () => ({})),
    listRoomMembers: vi.fn(opts.members ?? (async () => [])),
    decideRoomMember: vi.fn(async () => {}),
    log: (level, event, message, fields) => void logged.push([level, event, message, fields]),
    now: () => Date.now(),
  };
  const model = new SalaModel(port, { drainLinks: true });
  const off = model.subscribe(() => {});
  return {
    model,
    engine,
    port,
    logged,
    native,
    off,
    link: () => onLink?.(),
    event: (e: unknown) => onEvent?.(e),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const HOST = { room: "kqd-vnra-xtp", owner: true, hears: "pt", speaks: "pt", callVoice: "translated" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("room links", () => {
  it("of three links queued at once opens only the last, at the join step with its languages", async () => {
    const links = [
      { room: "aaa-bbbb-ccc", hear: "de", speak: "pt", go: false },
      { room: "ddd-eeee-fff", hear: "fr", speak: "pt", go: false },
      { room: "abc-defg-hij", hear: "en", speak: "pt", go: true },
    ];
    const t = setup({ links: [links] });
    await settle();
    expect(t.model.getSnapshot().entry).toEqual({
      kind: "call",
      mode: "join",
      room: "abc-defg-hij",
      hear: "en",
      speak: "pt",
      invalid: false,
    });
    // go=1 never joins by itself: nothing started, nothing opened.
    expect(t.engine.calls).toEqual([]);
    expect(t.logged).toContainEqual(["info", "sala.link", "open", { go: true }]);
  });

  it("ignores a link for the room the engine is in, asks while another translation runs, and switching leaves first", async () => {
    const t = setup();
    await settle();
    t.engine.set({ salaJoin: { ...HOST, displayName: "", role: "participant", callVoice: "auto" } as SalaJoin });
    t.engine.room("running", HOST);
    const take = (link: object) => {
      t.port.takeSalaLinks = async () => [link];
      t.link();
      return settle();
    };
    await take({ room: "kqd-vnra-xtp", hear: "en", speak: "pt", go: true });
    expect(t.model.getSnapshot().entry).toBeNull();
    expect(t.model.getSnapshot().switchTo).toBeNull();

    await take({ room: "abc-defg-hij", hear: "ja", speak: "pt", go: false });
    expect(t.model.getSnapshot().switchTo).toMatchObject({ room: "abc-defg-hij" });
    await t.model.confirmSwitch();
    expect(t.engine.calls).toEqual(["leaveSala"]);
    expect(t.model.getSnapshot()).toMatchObject({
      switchTo: null,
      entry: { mode: "join", room: "abc-defg-hij", hear: "ja", speak: "pt" },
    });

    // Plain translation (no room join) is stopped instead.
    t.engine.calls.length = 0;
    await take({ room: "zzz-yyyy-xxx", hear: "", speak: "", go: true });
    await t.model.confirmSwitch();
    expect(t.engine.calls).toEqual(["stop"]);
    expect(t.model.getSnapshot().entry).toMatchObject({ room: "zzz-yyyy-xxx", hear: "", speak: "" });
  });

  it("an invalid link opens an empty join step marked invalid; a failed take changes nothing", async () => {
    const t = setup({ links: [[{ room: "", hear: "", speak: "", go: false, invalid: true }]] });
    await settle();
    expect(t.model.getSnapshot().entry).toMatchObject({ mode: "join", room: "", invalid: true });
    t.model.closeEntry();
    t.port.takeSalaLinks = async () => {
      throw "boom";
    };
    t.link();
    await settle();
    expect(t.model.getSnapshot().entry).toBeNull();
  });
});

describe("creating and joining", () => {
  it("a creator always takes part, as the owner; joining listen-only sends role listener", async () => {
    const t = setup();
    const start = { room: "", speaks: "pt", hears: "en", callVoice: "auto" as const, visibility: "public" as const };
    t.model.openEntry({ mode: "create" });
    await t.model.create({ ...start, role: "listener" });
    expect(t.port.registerRoom).toHaveBeenCalledWith({ id: "new-room-id", visibility: "public", name: "Ana" });
    expect(t.engine.joins[0]).toMatchObject({ room: "new-room-id", role: "listener", owner: true, displayName: "Ana" });
    expect(t.model.getSnapshot()).toMatchObject({ entry: null, busy: false, error: null });

    t.model.openEntry({ mode: "join", room: "abc-defg-hij" });
    await t.model.enter({ ...start, room: "abc-defg-hij", role: "listener" });
    expect(t.engine.joins[1]).toMatchObject({ room: "abc-defg-hij", role: "listener", owner: false });
  });

  it("a failed creation keeps the entry open with its error, logged", async () => {
    const t = setup();
    t.port.registerRoom = async () => {
      throw new Error("HTTP 500");
    };
    t.model.openEntry({ mode: "create" });
    await t.model.create({
      room: "",
      speaks: "pt",
      hears: "en",
      callVoice: "auto",
      visibility: "private",
      role: "participant",
    });
    expect(t.model.getSnapshot()).toMatchObject({ error: "HTTP 500", busy: false, entry: { mode: "create" } });
    expect(t.logged).toContainEqual(["error", "sala.create_failed", "HTTP 500", undefined]);
    expect(t.engine.joins).toEqual([]);
    t.model.openEntry({ mode: "join" });
    expect(t.model.getSnapshot().error).toBeNull();
  });
});

describe("inside a room", () => {
  it("waits for admission from the approval detail on, and stops waiting once admitted", async () => {
    const t = setup();
    t.engine.room("running", { ...HOST, owner: false }, { state: "connecting", detail: "approval:pending" });
    expect(t.model.getSnapshot().waitingSince).toBe(1_000_000);
    vi.advanceTimersByTime(5000);
    t.engine.room("running", { ...HOST, owner: false }, { state: "connecting", detail: "approval:pending" });
    expect(t.model.getSnapshot().waitingSince).toBe(1_000_000);
    t.engine.room("running", { ...HOST, owner: false }, { state: "ready" });
    expect(t.model.getSnapshot().waitingSince).toBeNull();
    expect(t.model.getSnapshot().conn).toBe("ready");
  });

  it("a host's running room lists its members at once and every 5 s; stopping ends the poll and drops late answers", async () => {
    let answer: (m: RoomMember[]) => void = () => {};
    const member = (userId: string, status: RoomMember["status"]): RoomMember => ({
      userId,
      name: userId,
      email: `${userId}@x.test`,
      status,
      createdAt: "",
    });
    const t = setup({ members: () => new Promise((ok) => (answer = ok)) });
    t.engine.room("running", HOST, { state: "ready" });
    expect(t.port.listRoomMembers).toHaveBeenCalledTimes(1);
    answer([member("a", "pending"), member("b", "approved"), member("c", "pending")]);
    await settle();
    expect(t.model.getSnapshot().knocks.map((k) => k.userId)).toEqual(["a", "c"]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(t.port.listRoomMembers).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.port.listRoomMembers).toHaveBeenCalledTimes(2);

    // The host admits one: it leaves the list at once.
    t.model.admit("a");
    expect(t.model.getSnapshot().knocks.map((k) => k.userId)).toEqual(["c"]);
    expect(t.port.decideRoomMember).toHaveBeenCalledWith("kqd-vnra-xtp", "a", "approve");

    // Stopping: no more listing, and the listing still out is discarded.
    t.engine.room("stopping", HOST);
    answer([member("z", "pending")]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.port.listRoomMembers).toHaveBeenCalledTimes(2);
    expect(t.model.getSnapshot().knocks.map((k) => k.userId)).toEqual(["c"]);
  });

  it.each([
    ["a guest", { ...HOST, owner: false }],
    ["a phone room", { ...HOST, room: "ph_0123abcd-0123-4567-89ab-0123456789ab" }],
  ])("never polls members for %s", async (_n, sala) => {
    const t = setup();
    t.engine.room("running", sala);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.port.listRoomMembers).not.toHaveBeenCalled();
  });

  it("a failed admission decision is logged; leaving clears the requests at once", async () => {
    const t = setup({ members: async () => [{ userId: "a", name: "A", email: "", status: "pending", createdAt: "" }] });
    t.port.decideRoomMember = async () => {
      throw new Error("HTTP 403");
    };
    t.engine.room("running", HOST);
    await settle();
    t.model.deny("a");
    await settle();
    expect(t.logged).toContainEqual(["warn", "sala.decide_failed", "HTTP 403", { action: "deny" }]);
    t.port.listRoomMembers = async () => [{ userId: "b", name: "B", email: "", status: "pending", createdAt: "" }];
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.model.getSnapshot().knocks).toHaveLength(1);
    const leaving = t.model.leave();
    expect(t.model.getSnapshot().knocks).toEqual([]);
    await leaving;
    expect(t.engine.calls).toContain("leaveSala");
  });

  it("changes the heard language only when it differs, logging the outcome", async () => {
    const t = setup();
    t.engine.room("running", HOST);
    t.model.setHears("pt");
    t.model.setHears("en");
    t.model.setHears("xx");
    await settle();
    expect(t.native).toEqual(["hears en", "hears xx"]);
    expect(t.logged).toContainEqual(["info", "sala.hears", "en", undefined]);
    expect(t.logged).toContainEqual(["warn", "sala.hears_failed", "invalid_language", undefined]);
  });

  it("keeps the first events of a room that arrive before the status naming it", async () => {
    const t = setup();
    await settle();
    t.event({ type: "roster", participants: [{ participant_id: "p2", display_name: "Hanna" }] });
    t.event({ type: "caption", speaker: "p2", final: true, seq: 1, lang: "en", text: "Good morning!" });
    t.engine.room("running", HOST);
    expect(t.model.getSnapshot().captions.finals.map((f) => f.text)).toEqual(["Good morning!"]);
    expect(t.model.getSnapshot().roster.participants.map((p) => p.name)).toEqual(["Hanna"]);
    // Leaving it empties them.
    t.engine.room("idle", null);
    expect(t.model.getSnapshot().captions.finals).toEqual([]);
  });

  it("folds the room's events; a new room starts from its own roster with no captions", async () => {
    const t = setup();
    t.engine.room("running", HOST);
    await settle();
    t.event({
      type: "roster",
      participants: [
        { participant_id: "me", display_name: "Ana" },
        { participant_id: "p2", display_name: "<b>Hanna</b>" },
      ],
      listeners: 2,
    });
    t.event({ type: "speaking", participant_id: "p2", speaking: true });
    t.event({ type: "caption", speaker: "p2", final: false, text: "Guten", src_lang: "de" });
    t.event({ type: "error", code: "room_ended", message: "the host ended it" });
    t.event({ type: "error", code: "x", stage: "mt", message: "ignored" });
    const s = t.model.getSnapshot();
    expect(s.roster.participants.map((p) => [p.name, p.speaking])).toEqual([
      ["Ana", false],
      ["<b>Hanna</b>", true],
    ]);
    expect(Object.keys(s.captions.partials)).toEqual(["p2"]);
    expect(t.logged.filter((l) => l[1] === "sala.ended")).toEqual([
      ["warn", "sala.ended", "the host ended it", { code: "room_ended" }],
    ]);
    // The partial goes 6 s after it last changed, on the next 2-second prune.
    await vi.advanceTimersByTimeAsync(6000);
    expect(Object.keys(t.model.getSnapshot().captions.partials)).toEqual(["p2"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.model.getSnapshot().captions.partials).toEqual({});

    t.engine.room("running", {
      ...HOST,
      room: "other-room",
      roster: { participants: [{ participant_id: "x", display_name: "Xu" }] },
    });
    expect(t.model.getSnapshot().roster.participants.map((p) => p.name)).toEqual(["Xu"]);
    expect(t.model.getSnapshot().captions.finals).toEqual([]);
  });
});

describe("automatic call voice", () => {
  const auto = (over: object = {}) => ({ ...HOST, callVoiceAuto: true, callVoice: "translated", ...over });

  it("unexplained call speech switches to the translated voice after 2 s, not 1.9 s", async () => {
    const t = setup();
    t.engine.room("running", auto());
    await vi.advanceTimersByTimeAsync(1000);
    t.engine.room("running", auto({ callSpeech: true }));
    // The next step finds call speech that no room sound explains; 1.5 s on, nothing changed yet.
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.model.getSnapshot()).toMatchObject({ voiceForOthers: false, callVoice: { reason: "default" } });
    await vi.advanceTimersByTimeAsync(500);
    expect(t.model.getSnapshot().callVoice).toMatchObject({ mode: "translated", reason: "unowned" });
    expect(t.model.getSnapshot().voiceForOthers).toBe(true);
    // The call has the translated voice already: nothing to send.
    expect(t.native).toEqual([]);
  });

  it("starting from the original voice, the views give the call the translated one at once", async () => {
    const t = setup();
    t.engine.room("running", auto({ callVoice: "original" }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.native).toEqual(["callVoice translated"]);
    expect(t.logged).toContainEqual(["info", "sala.call_voice", "translated", { reason: "default" }]);
  });

  it("two minutes of call speech the room explains give the call the original voice", async () => {
    const t = setup();
    t.engine.room("running", auto({ callSpeech: true, roomVoicePlaying: true }));
    // Explained speech from the first step (500 ms) on; 120 s later the call gets the original voice.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.model.getSnapshot().callVoice.mode).toBe("translated");
    expect(t.native).toEqual([]);
    await vi.advanceTimersByTimeAsync(500);
    expect(t.model.getSnapshot().callVoice).toMatchObject({ mode: "original", reason: "default" });
    await settle();
    expect(t.native).toEqual(["callVoice original"]);
    t.engine.room("running", auto({ callVoice: "original", callSpeech: true, roomVoicePlaying: true }));
    expect(t.model.getSnapshot().voiceOriginal).toBe(true);
  });

  it("stops deciding when the room no longer lets the views choose", async () => {
    const t = setup();
    t.engine.room("running", auto({ callVoice: "original", callSpeech: true }));
    t.engine.room("running", { ...HOST, callVoiceAuto: false, callSpeech: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.native).toEqual([]);
  });
});
