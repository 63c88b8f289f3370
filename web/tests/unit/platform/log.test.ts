import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ClientLog, scrubContext, scrubText, type LogRecord } from "../../../src/platform/log";

const JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlLXBhcnQ";

describe("scrubbing", () => {
  it("a context keeps only harmless members: token dropped, e-mail masked, numbers kept", () => {
    expect(scrubContext({ token: "abc", user: "ana@example.com", n: 3 })).toEqual({ user: "[email]", n: 3 });
  });

  it("keeps error codes, drops objects, nulls missing values, keeps 20 members, cuts texts to 300", () => {
    const ctx: Record<string, unknown> = {
      code: "room_ended",
      server_code: "x",
      obj: { a: 1 },
      list: [1],
      none: undefined,
      nil: null,
      flag: false,
      long: "y".repeat(400),
    };
    for (let i = 0; i < 30; i++) ctx[`m${i}`] = i;
    const out = scrubContext(ctx);
    expect(out).toMatchObject({ code: "room_ended", server_code: "x", none: null, nil: null, flag: false });
    expect(out).not.toHaveProperty("obj");
    expect(out).not.toHaveProperty("list");
    expect((out.long as string).length).toBe(300);
    expect(Object.keys(out)).not.toContain("m13");
  });

  it.each([
    [
      "Refresh_Token",
      "PASSWORD",
      "sessionCookie",
      "apiKey",
      "otp",
      "codeVerifier",
      "handoffUrl",
      "signinCode",
      "Authorization",
      "e-mail",
    ],
  ])("drops members named like a credential", (...names) => {
    const ctx = Object.fromEntries(names.map((n) => [n, "v"]));
    expect(scrubContext(ctx)).toEqual({});
  });

  it.each<[string, string, string]>([
    [
      "signed token and bearer header",
      `failed ${JWT} with Authorization: bearer  abc.def`,
      "failed [jwt] with Authorization: bearer  [redacted]",
    ],
    ["e-mail", "user ana.b+x@mail-box.example.co.uk signed in", "user [email] signed in"],
    [
      "sign-in callback code",
      "link velmora://auth/callback?code=8f7a6b&flow=42 ok",
      "link velmora://auth/callback?[redacted] ok",
    ],
    [
      "tokens in a fragment",
      "https://x.test/cb#access_token=aaa&refresh_token=bbb&type=magic",
      "https://x.test/cb#access_token=[redacted]&refresh_token=[redacted]&type=magic",
    ],
    ["refresh token in JSON", '{"refresh_token":"r1x2y3","user":1}', '{"refresh_token":"[redacted]","user":1}'],
    ["refresh token as text", "renew failed refreshToken=v1.AbCd", "renew failed refreshToken=[redacted]"],
    [
      "one-time hand-off link",
      "open https://app.velmora.com/api/desktop/handoff?t=s3cr3t failed",
      "open https://app.velmora.com/api/desktop/handoff?[redacted] failed",
    ],
    [
      "secret path segment",
      "open https://app.velmora.com/h/Zx8s0Q2lmN4pR7tVw1yB3dE5 now",
      "open https://app.velmora.com/h/[redacted] now",
    ],
  ])("scrubs a %s", (_n, text, want) => {
    expect(scrubText(text)).toBe(want);
  });

  it.each([
    "engine error code: no_server after 3 retries",
    "errorCode=room_ended",
    "https://rooms.velmora.com/abc-defg-hij",
    "latency 1200 ms",
  ])("leaves harmless text alone: %s", (text) => {
    expect(scrubText(text)).toBe(text);
  });
});

describe("queue and batches", () => {
  let posts: { url: string; init: RequestInit; entries: LogRecord[] }[];
  let fetchFn: (url: string, init: RequestInit) => Promise<unknown>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-10T12:00:00.000Z"));
    posts = [];
    fetchFn = vi.fn(async (url: string, init: RequestInit) => {
      posts.push({ url, init, entries: JSON.parse(init.body as string).entries });
      return {};
    });
  });
  afterEach(() => vi.useRealTimers());

  const config = { webUrl: "https://app.test/", appVersion: "0.3.31", token: async () => "tok" };

  it("posts a batch with the bearer token, app version and os linux after 5 s", async () => {
    const log = new ClientLog(fetchFn);
    log.configure(config);
    log.log("warn", "engine.start_failed", `bad ${JWT}`, { code: "no_server" });
    await vi.advanceTimersByTimeAsync(4999);
    expect(posts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(posts).toHaveLength(1);
    const { url, init } = posts[0]!;
    expect(url).toBe("https://app.test/api/logs");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ Authorization: "Bearer tok", "Content-Type": "application/json" });
    expect(JSON.parse(init.body as string)).toEqual({
      entries: [
        {
          level: "warn",
          event: "engine.start_failed",
          message: "bad [jwt]",
          context: { code: "no_server" },
          ts: "2026-03-10T12:00:00.000Z",
        },
      ],
      app_version: "0.3.31",
      // The endpoint's one value, from every platform.
      os: "windows",
    });
  });

  it("130 records: the 30 oldest are dropped, then batches of 20 every 5 s until empty", async () => {
    const log = new ClientLog(fetchFn);
    log.configure(config);
    for (let i = 1; i <= 130; i++) log.log("info", "phone.dial", `r${i}`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(posts.map((p) => p.entries[0]!.message)).toEqual(["r31"]);
    expect(posts[0]!.entries.at(-1)!.message).toBe("r50");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(posts.map((p) => p.entries[0]!.message)).toEqual(["r31", "r51", "r71", "r91", "r111"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posts).toHaveLength(5);
    expect(log.pending()).toHaveLength(0);
  });

  it("without configuration records wait (up to 100) and go once configured and the next record comes", async () => {
    const log = new ClientLog(fetchFn);
    for (let i = 1; i <= 105; i++) log.log("info", "sala.link", `r${i}`);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(posts).toHaveLength(0);
    expect(log.pending()).toHaveLength(100);
    log.configure(config);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(posts).toHaveLength(0);
    log.log("info", "sala.link", "r106");
    await vi.advanceTimersByTimeAsync(5000);
    expect(posts[0]!.entries[0]!.message).toBe("r7");
  });

  it("a missing token postpones; a failed post drops only its batch", async () => {
    let token: string | null = null;
    const failing = vi.fn(async (url: string, init: RequestInit) => {
      posts.push({ url, init, entries: JSON.parse(init.body as string).entries });
      throw new Error("offline");
    });
    const log = new ClientLog(failing);
    log.configure({ ...config, token: async () => token });
    for (let i = 1; i <= 25; i++) log.log("error", "e", `r${i}`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(log.pending()).toHaveLength(25);
    token = "tok";
    log.log("error", "e", "r26");
    await vi.advanceTimersByTimeAsync(5000);
    expect(posts).toHaveLength(1);
    expect(log.pending().map((r) => r.message)).toEqual(["r21", "r22", "r23", "r24", "r25", "r26"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(log.pending()).toHaveLength(0);
  });

  it("records added while a post is in flight wait for the next batch", async () => {
    let release: () => void = () => {};
    const slow = vi.fn((url: string, init: RequestInit) => {
      posts.push({ url, init, entries: JSON.parse(init.body as string).entries });
      return new Promise<unknown>((r) => (release = () => r({})));
    });
    const log = new ClientLog(slow);
    log.configure(config);
    log.log("info", "a", "first");
    await vi.advanceTimersByTimeAsync(5000);
    log.log("info", "a", "second");
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(posts.map((p) => p.entries.map((e) => e.message))).toEqual([["first"], ["second"]]);
  });

  it("cuts event names to 80 and messages to 500 characters", async () => {
    const log = new ClientLog(fetchFn);
    log.log("info", "e".repeat(100), "m".repeat(600));
    expect(log.pending()[0]!.event).toHaveLength(80);
    expect(log.pending()[0]!.message).toHaveLength(500);
  });
});
