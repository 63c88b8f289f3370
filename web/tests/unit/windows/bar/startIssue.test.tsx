import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  deriveIssue,
  issueNeedsAttention,
  issueStatusKey,
  issueTitle,
  newRef,
  orgServerCode,
  parseBlocked,
  sessionDetail,
  serverEta,
  startErrorKey,
  startingTimeoutS,
  startTimeLeftS,
  type IssueInputs,
  type StartIssue,
} from "../../../../src/windows/bar/issues/startIssue";
import { useStartIssue, type IssueEngine } from "../../../../src/windows/bar/issues/useStartIssue";

type Session = { state: string; detail?: string };
interface Eng {
  status: string;
  errorCode?: string;
  error?: string;
  passthrough?: boolean;
  micIssue?: { kind: string; device: string } | null;
  sessions?: { room?: Session | null; out?: Session | null; in?: Session | null };
}

function harness(initial: Eng) {
  const start = vi.fn(() => Promise.resolve());
  const stop = vi.fn(() => Promise.resolve());
  const log = vi.fn();
  const engine = (e: Eng): IssueEngine => ({
    state: {
      status: e.status,
      errorCode: e.errorCode ?? "",
      error: e.error ?? "",
      passthrough: e.passthrough,
      micIssue: e.micIssue ?? null,
    },
    sessions: e.sessions ?? {},
    start,
    stop,
  });
  const r = renderHook(({ e }) => useStartIssue(engine(e), log), { initialProps: { e: initial } });
  const set = (e: Eng) => act(() => r.rerender({ e: e }));
  const wait = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  return { r, set, wait, start, stop, log, issue: () => r.result.current.issue };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

const noServer: Eng = { status: "error", errorCode: "no_server", error: "sem servidor" };

describe("no server: the retry schedule and the give-up", () => {
  it("starts again 15, 15, 30, 30 and 60 s after each error, then gives up after five tries", async () => {
    const h = harness({ status: "idle" });
    const delays = [15, 15, 30, 30, 60];
    for (let i = 0; i < delays.length; i++) {
      h.set({ status: "starting" });
      h.set(noServer);
      expect(h.issue()).toEqual({ kind: "retrying", secondsLeft: delays[i], attempt: i + 1, max: 5 });
      await h.wait(delays[i]! * 1000 - 1000);
      expect(h.issue()).toMatchObject({ kind: "retrying", secondsLeft: 1 });
      await h.wait(999);
      expect(h.start).toHaveBeenCalledTimes(i);
      await h.wait(1);
      expect(h.start).toHaveBeenCalledTimes(i + 1);
    }
    h.set({ status: "starting" });
    h.set(noServer);
    expect(h.issue()).toEqual({ kind: "gave_up", attempts: 5 });
    expect(issueNeedsAttention(h.issue())).toBe(true);
    expect(h.log).toHaveBeenCalledWith("error", "engine.no_server_gave_up", "no translation server after 5 retries", {
      retries: 5,
    });
    await h.wait(120_000);
    expect(h.start).toHaveBeenCalledTimes(5);
  });

  it("keeps showing the retry while the automatic start is on its way", async () => {
    let finish!: () => void;
    const h = harness({ status: "starting" });
    h.start.mockImplementation(() => new Promise<void>((res) => (finish = res)));
    h.set(noServer);
    await h.wait(15_000);
    expect(h.start).toHaveBeenCalledTimes(1);
    expect(h.issue()).toMatchObject({ kind: "retrying", secondsLeft: 0 });
    h.set({ status: "starting" });
    expect(h.issue()).toBeNull();
    await act(async () => finish());
  });

  it("cancel stops the countdown (and the engine) and shows nothing until the next manual start", async () => {
    const h = harness({ status: "starting" });
    h.set(noServer);
    act(() => h.r.result.current.cancel());
    expect(h.issue()).toBeNull();
    await h.wait(60_000);
    expect(h.start).not.toHaveBeenCalled();
    h.set({ status: "error", errorCode: "unauthorized" });
    expect(h.issue()).toBeNull();
    act(() => h.r.result.current.noteManualStart());
    expect(h.issue()).toEqual({ kind: "unauthorized" });
  });

  it("another error class resets the counter; a ready lane does too", async () => {
    const h = harness({ status: "starting" });
    h.set(noServer);
    h.set({ status: "starting" });
    h.set(noServer);
    expect(h.issue()).toMatchObject({ attempt: 2 });
    h.set({ status: "error", errorCode: "room_full", error: "cheia" });
    expect(h.issue()).toMatchObject({ kind: "error", code: "room_full", detail: "cheia" });
    h.set({ status: "starting" });
    h.set(noServer);
    expect(h.issue()).toMatchObject({ attempt: 1 });
    h.set({ status: "running", sessions: { out: { state: "ready" } } });
    h.set({ status: "starting" });
    h.set(noServer);
    expect(h.issue()).toMatchObject({ attempt: 1, secondsLeft: 15 });
  });
});

describe("errors: issue, reference and log", () => {
  it.each<[string, Eng, StartIssue, unknown[] | null]>([
    [
      "replaced is an info, not a failure",
      { status: "error", errorCode: "replaced", error: "replaced" },
      {
        kind: "error",
        code: "replaced",
        detail: "replaced",
        ref: expect.stringMatching(/^V-[0-9A-F]{4}$/) as unknown as string,
      },
      ["info", "sala.replaced", "joined from another device", { ref: expect.stringMatching(/^V-/) }],
    ],
    [
      "a room error",
      { status: "error", errorCode: "room_ended", error: "" },
      { kind: "error", code: "room_ended", detail: "room_ended", ref: expect.any(String) as unknown as string },
      ["error", "engine.start_failed", "room_ended", { code: "room_ended", ref: expect.any(String) }],
    ],
    [
      "unauthorized",
      { status: "error", errorCode: "unauthorized" },
      { kind: "unauthorized" },
      ["warn", "engine.unauthorized", "session ticket refused (401)", { code: "unauthorized" }],
    ],
    [
      "auth_required reads as unauthorized",
      { status: "error", errorCode: "auth_required" },
      { kind: "unauthorized" },
      ["warn", "engine.unauthorized", "session ticket refused (401)", { code: "auth_required" }],
    ],
    [
      "organisation blocked, with the server's tag",
      { status: "error", errorCode: "org_blocked", error: "recusado [feature_desktop_app]" },
      { kind: "org_blocked" },
      [
        "warn",
        "engine.org_blocked",
        "session ticket refused by the company (403)",
        { code: "org_blocked", server_code: "feature_desktop_app" },
      ],
    ],
    ["legal terms", { status: "error", errorCode: "legal_required" }, { kind: "legal" }, null],
    [
      "microphone unavailable",
      { status: "error", errorCode: "mic_unavailable" },
      { kind: "mic", device: "" },
      ["error", "engine.start_failed", "mic_unavailable", { code: "mic_unavailable", ref: expect.any(String) }],
    ],
  ])("%s", (_, eng, want, logged) => {
    const h = harness({ status: "starting" });
    h.set(eng);
    expect(h.issue()).toEqual(want);
    if (logged) expect(h.log).toHaveBeenCalledWith(...logged);
    else expect(h.log).not.toHaveBeenCalled();
  });

  it("a running engine whose microphone cannot open shows the microphone issue with its device", () => {
    const h = harness({
      status: "running",
      micIssue: { kind: "unavailable", device: "USB Mic" },
      sessions: { out: { state: "ready" } },
    });
    expect(h.issue()).toEqual({ kind: "mic", device: "USB Mic" });
  });
});

describe("a server coming up, slow connections, blocked networks", () => {
  it.each([
    [600, 1320],
    [0, 720],
    [200, 720],
    [301, 722],
  ])("an ETA of %d s times out after %d s", async (eta, timeout) => {
    expect(startingTimeoutS(eta)).toBe(timeout);
    const h = harness({ status: "starting" });
    h.set({ status: "running", sessions: { out: { state: "connecting", detail: `starting:${eta}` } } });
    expect(h.issue()).toEqual({ kind: "starting", etaS: eta, elapsedS: 0 });
    await h.wait(timeout * 1000 - 1);
    expect(h.stop).not.toHaveBeenCalled();
    expect(h.issue()).toMatchObject({ kind: "starting", elapsedS: timeout - 1 });
    await h.wait(1);
    expect(h.stop).toHaveBeenCalledOnce();
    expect(h.log).toHaveBeenCalledWith("error", "engine.starting_timeout", "server did not come up after its ETA", {
      eta_s: eta,
    });
    expect(h.issue()).toEqual({ kind: "gave_up", attempts: 5 });
  });

  it("a ready lane ends the wait for the server", async () => {
    const h = harness({ status: "running", sessions: { out: { state: "connecting", detail: "starting:30" } } });
    h.set({ status: "running", sessions: { out: { state: "ready" } } });
    expect(h.issue()).toBeNull();
    await h.wait(2_000_000);
    expect(h.stop).not.toHaveBeenCalled();
  });

  it("connecting for 19 s is not slow, 20 s is; waiting for a host's approval never is", async () => {
    const h = harness({ status: "running", sessions: { out: { state: "connecting", detail: "a abrir" } } });
    await h.wait(19_000);
    expect(h.issue()).toBeNull();
    await h.wait(1_000);
    expect(h.issue()).toEqual({ kind: "slow", detail: "a abrir" });
    const a = harness({ status: "running", sessions: { room: { state: "connecting", detail: "approval:host" } } });
    await a.wait(60_000);
    expect(a.issue()).toBeNull();
  });

  it("logs a blocked network once per kind and host", () => {
    const h = harness({
      status: "running",
      sessions: { out: { state: "reconnecting", detail: "blocked:tls:eu.example.net" } },
    });
    expect(h.issue()).toEqual({ kind: "blocked", netKind: "tls", host: "eu.example.net" });
    h.set({ status: "running", sessions: { out: { state: "connecting", detail: "blocked:tls:eu.example.net" } } });
    h.set({ status: "running", sessions: { out: { state: "connecting", detail: "blocked:html:eu.example.net" } } });
    expect(h.log.mock.calls.filter((c) => c[1] === "session.network_blocked")).toEqual([
      [
        "warn",
        "session.network_blocked",
        "network is blocking the translation server",
        { kind: "tls", host: "eu.example.net" },
      ],
      [
        "warn",
        "session.network_blocked",
        "network is blocking the translation server",
        { kind: "html", host: "eu.example.net" },
      ],
    ]);
  });
});

describe("pure rules", () => {
  const base: IssueInputs = {
    status: "idle",
    errorCode: "",
    error: "",
    micIssue: null,
    sessions: {},
    dismissed: false,
    retryAt: null,
    attempt: 0,
    gaveUp: false,
    starting: null,
    connectingSince: null,
    ref: "V-0001",
    now: 10_000,
  };
  it.each<[string, Partial<IssueInputs>, StartIssue | null]>([
    ["dismissed hides everything", { dismissed: true, gaveUp: true }, null],
    [
      "a scheduled retry counts whole seconds up",
      { retryAt: 10_001, attempt: 2 },
      { kind: "retrying", secondsLeft: 1, attempt: 2, max: 5 },
    ],
    ["a past retry shows 0", { retryAt: 9_000, attempt: 1 }, { kind: "retrying", secondsLeft: 0, attempt: 1, max: 5 }],
    [
      "any other error code",
      { status: "error", errorCode: "boom", error: "" },
      { kind: "error", code: "boom", detail: "boom", ref: "V-0001" },
    ],
    [
      "blocked with an unknown kind is not blocked",
      { status: "running", sessions: { out: { state: "x", detail: "blocked:dns:h" } } },
      null,
    ],
    [
      "blocked wins over starting",
      { status: "running", starting: { etaS: 5, since: 0 }, sessions: { out: { detail: "blocked:other:a:443" } } },
      { kind: "blocked", netKind: "other", host: "a:443" },
    ],
  ])("%s", (_, over, want) => expect(deriveIssue({ ...base, ...over })).toEqual(want));

  it.each([
    [{ room: { detail: "r" }, out: { state: "ready", detail: "o" }, in: { detail: "i" } }, "r"],
    [{ out: { state: "ready", detail: "o" }, in: { detail: "i" } }, "i"],
    [{ out: { state: "connecting", detail: "o" }, in: { detail: "i" } }, "o"],
    [{}, ""],
  ])("session detail of %j is %j", (s, want) => expect(sessionDetail(s)).toBe(want));

  it.each([
    [{ out: { detail: "starting:45" } }, 45],
    [{ room: { detail: "starting:x" }, in: { detail: "starting:12" } }, 12],
    [{ out: { detail: "starting:4.5" } }, null],
  ])("server ETA of %j is %j", (s, want) => expect(serverEta(s)).toBe(want));

  it.each([
    [600, 0, 600],
    [600, 599, 1],
    [600, 900, 1],
    [0, 0, 1],
    [90.5, 0, 91],
  ])("ETA %d, %d s in: %d s left", (eta, el, want) => expect(startTimeLeftS(eta, el)).toBe(want));

  it.each([
    ["blocked:tls:h.example:443", { netKind: "tls", host: "h.example:443" }],
    ["blocked:timeout:", { netKind: "timeout", host: "" }],
    ["blocked:tls", null],
    ["x blocked:tls:h", null],
  ])("parses %j", (d, want) => expect(parseBlocked(d)).toEqual(want));

  it.each([
    ["no [feature_desktop]", "feature_desktop"],
    ["x [feature_Desktop]", ""],
    ["[feature_a] later", ""],
    ["", ""],
  ])("server code of %j", (t, want) => expect(orgServerCode(t)).toBe(want));

  it("draws references as V- and four upper-case hex digits", () => {
    expect(newRef(() => 0)).toBe("V-0000");
    expect(newRef(() => 0.99999)).toBe("V-FFFF");
    expect(newRef(() => 0.5)).toBe("V-8000");
    expect(newRef()).toMatch(/^V-[0-9A-F]{4}$/);
  });

  it.each([
    ["room_not_found", "sala.error.room_not_found"],
    ["replaced", "sala.error.replaced"],
    ["not_configured", "start.error.unavailable"],
    ["room_in_use", "engine.error.room_in_use"],
    ["weird", "start.error.generic"],
  ])("start error key of %s", (c, k) => expect(startErrorKey(c)).toBe(k));

  it.each<[StartIssue, string, string]>([
    [{ kind: "unauthorized" }, "start.status.signIn", "start.unauthorized"],
    [{ kind: "org_blocked" }, "start.status.openAccount", "start.orgBlocked"],
    [{ kind: "error", code: "replaced", detail: "", ref: "" }, "issue.replaced.action", "sala.error.replaced"],
    [{ kind: "error", code: "x", detail: "", ref: "" }, "start.status.error", "start.error.generic"],
    [{ kind: "mic", device: "" }, "start.status.mic", "issue.mic.title"],
    [{ kind: "blocked", netKind: "tls", host: "" }, "start.status.blocked", "issue.blocked.title"],
    [{ kind: "retrying", secondsLeft: 3, attempt: 1, max: 5 }, "start.status.waiting", "start.noServer"],
    [{ kind: "starting", etaS: 1, elapsedS: 0 }, "start.status.waiting", "start.status.waiting"],
    [{ kind: "slow", detail: "" }, "start.status.slow", "start.slow"],
    [{ kind: "gave_up", attempts: 5 }, "start.status.error", "start.noServer.gaveUp"],
    [{ kind: "legal" }, "start.status.error", "legal.notice.title"],
  ])("keys of %j", (issue, status, title) => {
    expect(issueStatusKey(issue)).toBe(status);
    expect(issueTitle(issue)[0]).toBe(title);
  });

  it("attention: the blocking kinds only", () => {
    const kinds = [
      "retrying",
      "gave_up",
      "mic",
      "unauthorized",
      "org_blocked",
      "legal",
      "error",
      "blocked",
      "starting",
      "slow",
    ];
    expect(kinds.filter((kind) => issueNeedsAttention({ kind } as StartIssue))).toEqual([
      "gave_up",
      "mic",
      "unauthorized",
      "org_blocked",
      "error",
      "blocked",
    ]);
  });
});
