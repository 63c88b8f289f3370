// The sign-in window in Chromium on the hosted back end, with the back-end
// service and the web application answered by intercepted routes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Call = { cmd?: string; args?: Record<string, unknown> };
const CORS = {
  "access-control-allow-origin": "*",
  "access-control-expose-headers": "x-supabase-api-version",
  "x-supabase-api-version": "2024-01-01",
};
const json = (r: Route, status: number, body: unknown) =>
  r.fulfill({ status, headers: CORS, contentType: "application/json", body: JSON.stringify(body) });
const calls = (p: Page) => p.evaluate(() => (window as unknown as { __stub: { calls: Call[] } }).__stub.calls);

async function signInPage(locale = "en-US", demo = false): Promise<{ page: Page; requests: string[] }> {
  const page = await h.open("login.html", {
    locale,
    stub: {
      label: "login",
      answers: {
        app_info: {
          // No back-end address in a development build: the demo back end.
          supabaseUrl: demo ? "" : "https://sb.test",
          supabaseAnonKey: demo ? "" : "anon-key-anon-key-anon-key",
          releaseBuild: false,
          productionConfigMissing: false,
          webUrl: "https://web.test",
          systemLocale: locale,
          forcePhase: null,
          serverUrlOverride: "",
        },
        get_settings: { onboardingDone: false },
        take_deep_links: [],
      },
    },
    viewport: { width: 420, height: 560 },
  });
  const requests: string[] = [];
  page.on("request", (r) => {
    if (r.url().startsWith("https://")) requests.push(`${r.method()} ${new URL(r.url()).pathname}`);
  });
  await page.waitForSelector("[data-signin]");
  return { page, requests };
}

async function send(page: Page, email: string) {
  await page.fill('input[name="email"]', email);
  await page.click('form button[type="submit"]');
}

const alertText = (page: Page) => page.locator('[data-signin] [role="alert"]').first().textContent({ timeout: 20_000 });

describe("sending the e-mail link", () => {
  it("turns each failure into its text", async () => {
    const { page, requests } = await signInPage();
    await page.route("https://web.test/api/auth/sso-lookup", (r) => json(r, 404, {}));
    // An address the form itself refuses never reaches the network.
    await send(page, "ana@example.c");
    expect(await alertText(page)).toBe("Check the email you typed.");
    expect(requests).toEqual([]);

    const cases: [number, string, string][] = [
      [400, "Error sending magic link email", "We could not send the email right now. Try signing in with Google."],
      [429, "Email rate limit exceeded", "Too many attempts; wait a minute and try again."],
      [
        429,
        "For security purposes, you can only request this after 42 seconds.",
        "Too many attempts; wait a minute and try again.",
      ],
      [400, "Unable to validate email address: invalid format", "Check the email you typed."],
      [400, "Database error saving new user", "Could not sign in right now. Try again in a moment."],
    ];
    for (const [status, msg, text] of cases) {
      await page.unroute("https://sb.test/auth/v1/otp**");
      await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, status, { code: "x", msg }));
      await send(page, `ana+${status}@example.com`);
      await page
        .waitForFunction((t) => document.querySelector('[data-signin] [role="alert"]')?.textContent === t, text, {
          timeout: 20_000,
        })
        .catch(async () =>
          expect({ msg, shown: await page.textContent("[data-signin]") }).toEqual({ msg, shown: text }),
        );
    }
  });

  it("turns each failed e-mail code into its text", async () => {
    const { page } = await signInPage();
    await page.route("https://web.test/api/auth/sso-lookup", (r) => json(r, 404, {}));
    await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, 200, {}));
    await send(page, "ana@example.com");
    await page.waitForSelector('[data-code-form="email"] input');
    expect(await page.textContent("[data-signin] [role=status]")).toContain("We sent a link to ana@example.com");
    // While the resend waits, the button counts down and is disabled.
    const submit = page.locator('form:not([data-code-form]) button[type="submit"]');
    expect(await submit.isDisabled()).toBe(true);
    expect(await submit.textContent()).toMatch(/^Resend in \d+ s$/);

    const cases: [string, string, string][] = [
      [
        "11111111",
        "Token has expired or is invalid",
        "Wrong or expired code. Use the code from the latest email or request a new link.",
      ],
      ["22222222", "Email rate limit exceeded", "Too many attempts; wait a minute and try again."],
      ["33333333", "Database unavailable", "Could not sign in right now. Try again in a moment."],
    ];
    for (const [code, msg, text] of cases) {
      await page.unroute("https://sb.test/auth/v1/verify**");
      await page.route("https://sb.test/auth/v1/verify**", (r) => json(r, 403, { code: "otp_expired", msg }));
      await page.fill('[data-code-form="email"] input', code); // a full code submits by itself
      await page.waitForFunction(
        (t) => document.querySelector('[data-code-form="email"] [role="alert"]')?.textContent === t,
        text,
        { timeout: 20_000 },
      );
    }
  });
});

describe("a sign-in link", () => {
  it("that no sign-in waits for (too late, or from before a restart) asks for a new link", async () => {
    const { page, requests } = await signInPage();
    await page.evaluate(() => {
      const s = (window as unknown as { __stub: { answers: Record<string, unknown>; fire: (e: string) => void } })
        .__stub;
      s.answers.take_deep_links = ["velmora://auth/callback?code=0123456789abcdef"];
      s.fire("vt://deeplink");
    });
    expect(await alertText(page)).toBe("This sign-in link has expired. Ask for a new link.");
    // Nothing was exchanged with the back end for it.
    expect(requests.filter((r) => r.includes("/token"))).toEqual([]);
  });
});

describe("the e-mail code", () => {
  // German holds the longest texts of this view (Russian ties it), Japanese the
  // widest characters; the demo back end adds its note under the card, the
  // hosted one can add a wrong code's alert.
  it("fits the 420 x 560 window once the link is sent, with nothing cut off, in the longest languages", async () => {
    const measure = (page: Page) =>
      page.evaluate(() => {
        const scroller = document.querySelector<HTMLElement>("[data-frame] > div:last-child")!;
        const cut = [...document.querySelectorAll<HTMLElement>("[data-frame] h1, [data-frame] button")]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > innerWidth)
          .map((e) => e.textContent);
        return { overflow: scroller.scrollHeight - scroller.clientHeight, cut };
      });
    const runs: [string, boolean][] = [
      ["de", true],
      ["ja", true],
      ["de", false],
    ];
    for (const [locale, demo] of runs) {
      const { page } = await signInPage(locale, demo);
      await page.waitForFunction((l) => document.documentElement.lang === l, locale);
      await page.route("https://web.test/api/auth/sso-lookup", (r) => json(r, 404, {}));
      await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, 200, {}));
      await send(page, "ana.maria.souza@example.com");
      await page.waitForSelector('[data-code-form="email"] button[type="submit"]');
      if (demo) await page.waitForSelector("[data-demo]");
      // The title went up into the window's top strip.
      await page.waitForSelector('[data-frame-title] [data-signin-header="compact"]');
      expect({ demo, locale, ...(await measure(page)) }).toEqual({ demo, locale, overflow: 0, cut: [] });
      if (demo) continue;
      // A wrong code adds its alert under the field, and the hosted back end has no demo note.
      await page.route("https://sb.test/auth/v1/verify**", (r) =>
        json(r, 403, { code: "otp_expired", msg: "Token has expired or is invalid" }),
      );
      await page.fill('[data-code-form="email"] input', "12345678");
      await page.waitForSelector('[data-code-form="email"] [role="alert"]', { timeout: 20_000 });
      expect({ locale, ...(await measure(page)) }).toEqual({ locale, overflow: 0, cut: [] });
    }
  });

  it("a paste submits by itself only when the paste holds a code of 6 digits or more", async () => {
    const { page } = await signInPage();
    await page.route("https://web.test/api/auth/sso-lookup", (r) => json(r, 404, {}));
    await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, 200, {}));
    const verified: string[] = [];
    await page.route("https://sb.test/auth/v1/verify**", (r) => {
      verified.push(String((r.request().postDataJSON() as { token?: string }).token));
      return json(r, 403, { code: "otp_expired", msg: "Token has expired or is invalid" });
    });
    await send(page, "ana@example.com");
    const input = page.locator('[data-code-form="email"] input');
    await input.waitFor();
    // The field takes up to eight digits; its placeholder shows no more than a six-digit code.
    expect(await input.getAttribute("placeholder")).toBe("000000");
    expect(await input.getAttribute("maxlength")).toBe("8");
    const paste = (text: string) =>
      input.evaluate((el, t) => {
        const data = new DataTransfer();
        data.setData("text/plain", t);
        el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);

    // Three typed digits and a paste of three make six, but the paste is no code.
    await input.pressSequentially("123");
    await paste("456");
    expect(await input.inputValue()).toBe("123456");
    // A pasted code of six digits (with its spaces) submits at once.
    await input.fill("");
    await paste(" 654 321 ");
    await page.waitForFunction(() => document.querySelector('[data-code-form="email"] [role="alert"]') !== null, null, {
      timeout: 20_000,
    });
    expect(verified).toEqual(["654321"]);
  });
});

describe("company sign-in", () => {
  // idp, the mark's name, and what it shows: a drawing or letters.
  const marks: [string, string, string][] = [
    ["google", "Google", "drawn"],
    ["entra", "Microsoft Entra ID", "drawn"],
    ["okta", "Okta", "drawn"],
    ["keycloak", "Keycloak", "drawn"],
    ["oracle", "Oracle", "drawn"],
    ["jumpcloud", "JumpCloud", "JC"],
    ["oidc", "OpenID Connect", "ID"],
    ["pingone", "SAML", "SA"],
  ];
  const lookups: { name: string; reply: [number, unknown]; check: (p: Page) => Promise<void> }[] = [
    {
      name: "single",
      reply: [
        200,
        {
          kind: "single",
          orgName: "Acme",
          enforced: false,
          connections: [{ id: "c1", idp: "okta", name: "Acme Okta" }],
        },
      ],
      check: async (p) => {
        await p.waitForSelector('[data-company="single"]');
        expect(await p.textContent('[data-company="single"] h2')).toBe("Acme");
        await p.click("text=Continue with Acme sign-in");
        await p.waitForSelector('[data-company="waiting"]');
        const c = await calls(p);
        // The pending sign-in lives in the page's memory: nothing of it is stored.
        expect(c.some((x) => x.cmd === "kv_set" && x.args?.key === "vt-signin-pending")).toBe(false);
        const opened = c.findIndex((x) => x.cmd === "open_url");
        expect(opened).toBeGreaterThan(-1);
        expect(c[opened]!.args!.url).toBe(
          "https://web.test/auth/sso/start?connection=c1&client=desktop&login_hint=ana%40acme.com&next=%2F",
        );
        expect(await p.textContent('[data-company="waiting"]')).toContain(
          "We opened the Acme sign-in in your browser.",
        );
      },
    },
    {
      name: "choose",
      reply: [
        200,
        {
          kind: "choose",
          orgName: "Acme",
          enforced: false,
          connections: marks.map(([idp], i) => ({
            id: `c${i}`,
            idp,
            name: `Door ${i}`,
            ...(i === 0 ? { help: "Employees" } : {}),
          })),
        },
      ],
      check: async (p) => {
        await p.waitForSelector('[data-company="choose"]');
        expect(await p.textContent('[data-company="choose"] h2')).toBe("Choose your sign-in");
        // Each row: its provider's mark, named for people who cannot see it, then the
        // connection's name. A provider with a logo is drawn, with no letter in it.
        const rows = p.locator('[data-company="choose"] li');
        const seen = await rows.evaluateAll((lis) =>
          lis.map((li) => {
            const mark = li.querySelector('[role="img"]');
            const shapes = mark?.querySelectorAll("svg path, svg circle, svg rect").length ?? 0;
            return [mark?.getAttribute("aria-label") ?? "", shapes > 0 ? "drawn" : (mark?.textContent ?? "")];
          }),
        );
        expect(seen).toEqual(marks.map(([, name, look]) => [name, look]));
        await expect(p.getByRole("button", { name: /^Microsoft Entra ID\s*Door 1$/ }).count()).resolves.toBe(1);
        expect(await rows.first().textContent()).toBe("Door 0Employees");
        expect(await rows.first().locator("[data-chevron=end]").count()).toBe(1);
        expect(await p.isVisible("text=Get a link by email")).toBe(true);
      },
    },
    {
      name: "enforced",
      reply: [
        200,
        { kind: "single", orgName: "Acme", enforced: true, connections: [{ id: "c1", idp: "google", name: "Google" }] },
      ],
      check: async (p) => {
        await p.waitForSelector("[data-enforced]");
        expect(await p.textContent("[data-enforced]")).toBe(
          "At Acme you can only sign in with the company sign-in. Trouble? Contact your IT team.",
        );
        expect(await p.isVisible("text=Get a link by email")).toBe(false);
      },
    },
    {
      name: "failure falls back to the e-mail link",
      reply: [500, { error: "boom" }],
      check: async (p) => {
        await p.waitForSelector('[data-code-form="email"]');
        expect(await p.isVisible("[data-company]")).toBe(false);
      },
    },
    {
      name: "an empty connection list is no company sign-in",
      reply: [200, { kind: "single", orgName: "Acme", connections: [] }],
      check: async (p) => {
        await p.waitForSelector('[data-code-form="email"]');
      },
    },
  ];
  for (const c of lookups) {
    it(c.name, async () => {
      const { page, requests } = await signInPage();
      let body: unknown = null;
      await page.route("https://web.test/api/auth/sso-lookup", (r) => {
        body = r.request().postDataJSON();
        return json(r, c.reply[0], c.reply[1]);
      });
      await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, 200, {}));
      await send(page, "ana@acme.com");
      await c.check(page);
      expect(body).toEqual({ email: "ana@acme.com" });
      expect(requests.filter((r) => r.includes("/otp")).length).toBe(
        c.name.includes("e-mail") || c.name.includes("empty") ? 1 : 0,
      );
    });
  }

  it("once declined for the e-mail link, the address is not looked up again", async () => {
    const { page, requests } = await signInPage();
    await page.route("https://web.test/api/auth/sso-lookup", (r) =>
      json(r, 200, {
        kind: "single",
        orgName: "Acme",
        enforced: false,
        connections: [{ id: "c1", idp: "okta", name: "Okta" }],
      }),
    );
    await page.route("https://sb.test/auth/v1/otp**", (r) => json(r, 200, {}));
    await send(page, "ana@acme.com");
    await page.click("text=Get a link by email");
    await page.waitForSelector('[data-code-form="email"]');
    expect(requests.filter((r) => r.includes("sso-lookup")).length).toBe(1);
    expect(requests.filter((r) => r.includes("/otp")).length).toBe(1);
  });
});

describe("the phase the window reports", () => {
  // The demo back end's user in the vault, its token changeable by the test.
  const vault = `window.__user = { id: "u1", email: "ana@example.com", accessToken: "tok-1" };
    window.__stub.answers.kv_get = ({ key }) => (key === "mock-user" && window.__user ? JSON.stringify(window.__user) : null);`;
  const phases = async (page: Page) =>
    (await calls(page)).filter((c) => c.cmd === "set_app_phase").map((c) => c.args?.phase);

  it("reports the next sign-in after a sign-out set elsewhere that it had not seen", async () => {
    const page = await h.open("login.html", {
      stub: {
        label: "login",
        answers: {
          app_info: { supabaseUrl: "", supabaseAnonKey: "", releaseBuild: false, forcePhase: null },
          get_settings: { onboardingDone: true },
          take_deep_links: [],
        },
      },
      init: vault,
      viewport: { width: 420, height: 560 },
    });
    await expect.poll(() => phases(page)).toEqual(["ready"]);
    // Signed out from the bar: the native side holds "login" before this page
    // has read the session again, and the user signs in anew.
    await page.evaluate(() => {
      const w = window as unknown as { __stub: { fire: (e: string, p?: unknown) => void }; __user: object };
      w.__stub.fire("vt://phase", "login");
      w.__user = { id: "u1", email: "ana@example.com", accessToken: "tok-2" };
      w.__stub.fire("vt://auth");
    });
    await expect.poll(() => phases(page)).toEqual(["ready", "ready"]);
  });
});
