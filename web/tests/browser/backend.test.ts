// The hosted back end's client in Chromium: sign-in callback links, the 60-day
// session cap and session renewal against intercepted back-end routes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const b64url = (o: unknown) => Buffer.from(JSON.stringify(o)).toString("base64url");
const jwt = (payload: Record<string, unknown>) => `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url(payload)}.c2ln`;
const NOW = 1_800_000_000; // unix seconds
const STORAGE_KEY = "sb-sb-auth-token";
// The back-end service names its error codes in replies of this API version.
const API_VERSION = {
  "x-supabase-api-version": "2024-01-01",
  "access-control-allow-origin": "*",
  "access-control-expose-headers": "x-supabase-api-version",
};

function session(accessToken: string) {
  return {
    access_token: accessToken,
    refresh_token: "refresh-1",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: NOW + 3600,
    user: {
      id: "u1",
      email: "ana@example.com",
      aud: "authenticated",
      app_metadata: {},
      user_metadata: { full_name: " Ana " },
      created_at: "",
    },
  };
}

async function open(): Promise<Page> {
  const page = await h.open("tests/gallery/backend.html", { stub: { label: "login" } });
  await page.waitForFunction(() => !!window.__backend);
  return page;
}

describe("sign-in callback links", () => {
  it("reads every form of link, with the error winning", async () => {
    const page = await open();
    const flow = "0123456789abcdef0123456789abcdef";
    const cases: [string, unknown][] = [
      [`velmora://auth/callback?code=abc&sb_flow_id=${flow}`, { kind: "code", code: "abc", flowId: flow }],
      ["velmora://auth/callback/?code=abc", { kind: "code", code: "abc" }],
      [`velmora://auth/callback?code=abc&sb_flow_id=${flow.toUpperCase()}`, { kind: "code", code: "abc" }],
      [`velmora://auth/callback?code=abc&sb_flow_id=${flow}0`, { kind: "code", code: "abc" }],
      [
        "velmora://auth/callback#access_token=a.b.c&refresh_token=r1",
        { kind: "tokens", accessToken: "a.b.c", refreshToken: "r1" },
      ],
      ["velmora://auth/callback#access_token=a.b.c", { kind: "error", error: "missing code" }],
      ["velmora://auth/callback?error=access_denied&code=abc", { kind: "error", error: "access_denied" }],
      ["velmora://auth/callback?error=x&error_description=Link%20expired", { kind: "error", error: "Link expired" }],
      [
        "velmora://auth/callback#error_description=Email%20link%20is%20invalid",
        { kind: "error", error: "Email link is invalid" },
      ],
      ["velmora://auth/callback", { kind: "error", error: "missing code" }],
      ["velmora://sala/abc-defg-hij?go=1", { kind: "ignore" }],
      ["https://app.example.com/auth/callback?code=abc", { kind: "ignore" }],
      ["not a link", { kind: "ignore" }],
    ];
    const got = await page.evaluate(
      (links) => links.map((l) => window.__backend!.parseAuthCallback(l)),
      cases.map((c) => c[0]),
    );
    expect(got).toEqual(cases.map((c) => c[1]));
  });
});

describe("completing a sign-in from its callback link", () => {
  it("takes only the code of the flow started here, in this run, within 10 minutes", async () => {
    const page = await open();
    await page.route("https://sb.test/auth/v1/otp**", (r) =>
      r.fulfill({ status: 200, contentType: "application/json", body: "{}" }),
    );
    await page.route("https://sb.test/auth/v1/token**", async (r) => {
      const body = r.request().postDataJSON() as { auth_code?: string; code_verifier?: string };
      const ok = body.auth_code === "good" && typeof body.code_verifier === "string" && body.code_verifier.length > 40;
      await r.fulfill(
        ok
          ? { status: 200, contentType: "application/json", body: JSON.stringify(session(jwt({ sub: "u1" }))) }
          : {
              status: 400,
              headers: API_VERSION,
              contentType: "application/json",
              body: JSON.stringify({
                code: "flow_state_not_found",
                msg: "invalid flow state, no valid flow state found",
              }),
            },
      );
    });
    const got = await page.evaluate(async (now) => {
      const t = { ms: now * 1000 };
      const kv = window.__backend!.memoryKv();
      const b = window.__backend!.backend(kv, () => t.ms);
      const tryLink = async (link: string) => {
        try {
          return String(await b.handleAuthCallback(link));
        } catch (e) {
          return `error: ${(e as Error).message}`;
        }
      };
      const out: Record<string, string> = {};
      out.notStarted = await tryLink("velmora://auth/callback?code=good");
      await b.signInWithMagicLink("ana@example.com", "https://app.test/auth/desktop");
      out.tokens = await tryLink("velmora://auth/callback#access_token=a.b.c&refresh_token=r1");
      out.otherFlow = await tryLink("velmora://auth/callback?code=other");
      t.ms += 601_000;
      out.late = await tryLink("velmora://auth/callback?code=good");
      await b.signInWithMagicLink("ana@example.com", "https://app.test/auth/desktop");
      // A restart: the same vault, a new client.
      const after = window.__backend!.backend(kv, () => t.ms);
      try {
        out.nextRun = String(await after.handleAuthCallback("velmora://auth/callback?code=good"));
      } catch (e) {
        out.nextRun = `error: ${(e as Error).message}`;
      }
      t.ms += 599_000;
      out.inTime = await tryLink("velmora://auth/callback?code=good");
      out.signedIn = (await b.getUser())?.email ?? "nobody";
      out.again = await tryLink("velmora://auth/callback?code=good");
      return out;
    }, NOW);
    // A link that no sign-in waits for is refused, so that the user asks for a new one.
    const stale = "error: sign-in link expired: no sign-in waits for it";
    expect(got).toEqual({
      notStarted: stale,
      tokens: "error: sign-in links with tokens are not accepted; start the sign-in again",
      otherFlow: "error: invalid flow state, no valid flow state found",
      late: stale,
      nextRun: stale,
      inTime: "true",
      signedIn: "ana@example.com",
      again: "false",
    });
  });
});

describe("the 60-day cap", () => {
  it("counts from the earliest sign-in time, with a minute of clock skew", async () => {
    const page = await open();
    const cases: [number, boolean][] = [
      [NOW - 5_184_000, false], // exactly 60 days
      [NOW - 5_184_001, true],
      [NOW - 10, false],
      [NOW + 60, false],
      [NOW + 61, false], // far in the future never caps
    ];
    const got = await page.evaluate(([c, now]) => c.map(([t]) => window.__backend!.pastCap(t, now)), [
      cases,
      NOW,
    ] as const);
    expect(got).toEqual(cases.map((c) => c[1]));
  });

  it("reads the sign-in time from the token, else from the stored start, else stores now", async () => {
    const page = await open();
    await page.route("https://sb.test/**", (r) => r.fulfill({ status: 204 }));
    const old = NOW - 5_184_001;
    const cases = [
      {
        name: "amr in the token",
        token: jwt({
          amr: [
            { method: "otp", timestamp: NOW - 100 },
            { method: "password", timestamp: old },
          ],
        }),
        stored: null,
        capped: true,
        start: null,
      },
      {
        name: "amr without a positive timestamp, stored start",
        token: jwt({ amr: [{ method: "otp", timestamp: 0 }] }),
        stored: String(old),
        capped: true,
        start: null,
      },
      {
        name: "nothing known: now is stored",
        token: jwt({ sub: "u1" }),
        stored: null,
        capped: false,
        start: String(NOW),
      },
      {
        name: "stored start recent",
        token: "not-a-jwt",
        stored: String(NOW - 86_400),
        capped: false,
        start: String(NOW - 86_400),
      },
    ];
    for (const c of cases) {
      const got = await page.evaluate(
        async ([c, now, key, s]) => {
          const init: Record<string, string> = { [key]: JSON.stringify(s) };
          if (c.stored) init["vt-session-start"] = c.stored;
          const kv = window.__backend!.memoryKv(init);
          const b = window.__backend!.backend(kv, now * 1000);
          const capped = await b.capped(s as never);
          return { capped, start: kv.dump()["vt-session-start"] ?? null, session: key in kv.dump() };
        },
        [c, NOW, STORAGE_KEY, session(c.token)] as const,
      );
      expect({ name: c.name, capped: got.capped, start: got.start }).toEqual({
        name: c.name,
        capped: c.capped,
        start: c.capped ? null : c.start,
      });
      expect(got.session, c.name).toBe(!c.capped); // a capped session is removed from the vault
    }
  });
});

describe("session renewal", () => {
  it("signs out only when the server has ended the session", { timeout: 150_000 }, async () => {
    const page = await open();
    const token = jwt({ sub: "u1", exp: NOW + 3600 });
    const cases: { name: string; answer: (r: Route) => Promise<void>; kept: boolean }[] = [
      ...["refresh_token_not_found", "session_not_found", "session_expired"].map((code) => ({
        name: code,
        answer: (r: Route) =>
          r.fulfill({
            status: 400,
            headers: API_VERSION,
            contentType: "application/json",
            body: JSON.stringify({ code, msg: "ended" }),
          }),
        kept: false,
      })),
      {
        name: "another code",
        answer: (r: Route) =>
          r.fulfill({
            status: 400,
            headers: API_VERSION,
            contentType: "application/json",
            body: JSON.stringify({ code: "refresh_token_already_used", msg: "used" }),
          }),
        kept: true,
      },
      {
        name: "server failure",
        answer: (r: Route) => r.fulfill({ status: 500, contentType: "application/json", body: "{}" }),
        kept: true,
      },
      // The client library retries a refresh that meets no network for about
      // half a minute before it gives up; the test's time limit leaves room for it.
      { name: "no network", answer: (r: Route) => r.abort("internetdisconnected"), kept: true },
    ];
    for (const c of cases) {
      await page.unrouteAll();
      await page.route("https://sb.test/auth/v1/token**", c.answer);
      await page.route("https://sb.test/auth/v1/logout**", (r) => r.fulfill({ status: 204 }));
      const got = await page.evaluate(
        async ([key, s]) => {
          const kv = window.__backend!.memoryKv({ [key]: JSON.stringify(s), "vt-session-start": "1799990000" });
          const b = window.__backend!.backend(kv);
          const stub = (window as unknown as { __stub: { calls: { cmd: string }[] } }).__stub;
          const phases = () => stub.calls.filter((c) => c.cmd === "set_app_phase").length;
          const before = phases();
          const user = await b.renewSession();
          const d = kv.dump();
          return { user, session: key in d, start: d["vt-session-start"] ?? null, phases: phases() - before };
        },
        [STORAGE_KEY, session(token)] as const,
      );
      // An ended session signs the application out at once: its windows leave the account.
      expect({ name: c.name, user: got.user, session: got.session, start: got.start, phases: got.phases }).toEqual({
        name: c.name,
        user: null,
        session: c.kept,
        start: c.kept ? "1799990000" : null,
        phases: c.kept ? 0 : 1,
      });
    }
  });

  it("answers the renewed user", async () => {
    const page = await open();
    const fresh = jwt({ sub: "u1", amr: [{ method: "otp", timestamp: Math.floor(Date.now() / 1000) - 60 }] });
    await page.route("https://sb.test/auth/v1/token**", (r) =>
      r.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ...session(fresh), expires_at: Math.floor(Date.now() / 1000) + 3600 }),
      }),
    );
    const user = await page.evaluate(
      async ([key, s]) => {
        const kv = window.__backend!.memoryKv({ [key]: JSON.stringify(s) });
        return window.__backend!.backend(kv).renewSession();
      },
      [STORAGE_KEY, session(jwt({ sub: "u1" }))] as const,
    );
    expect(user).toEqual({ id: "u1", email: "ana@example.com", accessToken: fresh, name: "Ana", avatarUrl: "" });
  });
});
