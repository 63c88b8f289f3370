// What the views offer by the addresses the application reports (app_info's
// webUrl and roomsUrl), on the demo back end as the README's build runs it: a
// build with neither says it has no web address wherever something would open
// a page of the web application or the rooms site, offers nothing that cannot
// open, and shows no room address it does not have; a build with both opens
// them there.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";
import { commands, engineState, fire } from "./support/bar";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const MISSING = "This build has no web address set up, so this can't open here.";
const NONE = { webUrl: "", roomsUrl: "" };
// Addresses of the maker's domain, the rooms site other than the front end's built-in one.
const SITES = { webUrl: "https://app.velmora.com", roomsUrl: "https://meet.velmora.com" };
type Sites = typeof NONE;
// The demo's meeting a few minutes ahead, whose reminder card and bell entry the bar shows.
const SOON = "dmo-upcm-one";
// The demo's first meeting of the calendar (the agenda's block, the room the invitation is for).
const ROOM = "abc-defg-hij";

const answers = (sites: Sites, label: string) => ({
  get_settings: { uiLocale: "en-US", myLang: "en", targetLang: "pt", onboardingDone: true, tourState: "done" },
  get_state: { status: "idle" },
  vbcable_status: true,
  list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
  app_info: { version: "1.2.3", devView: label === "main" ? "transcript" : "", ...sites },
});

async function openPage(path: string, label: string, sites: Sites): Promise<Page> {
  h.errors.length = 0;
  return h.open(path, { stub: { label, answers: answers(sites, label) }, viewport: { width: 1100, height: 800 } });
}

/** The bar, signed in to the demo back end, with the island open and the meeting's reminder on it. */
async function openBar(sites: Sites): Promise<Page> {
  const page = await openPage("index.html?signed=1", "main", sites);
  await page.waitForSelector("[data-primary]:not([disabled])");
  return page;
}

const toast = (page: Page) => page.locator("[data-toast]").textContent({ timeout: 10_000 });
/** The toasts a window without a bar of its own sends to the bar. */
const sentToasts = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __stub: { emitted: { event: string; payload: unknown }[] } }).__stub.emitted
      .filter((e) => e.event === "vt://toast")
      .map((e) => e.payload),
  );
/** What the page asked the native side to open. */
async function opened(page: Page) {
  const out: string[] = [];
  for (const cmd of ["open_meeting", "open_url", "open_web"])
    for (const args of await commands(page, cmd)) out.push(`${cmd} ${JSON.stringify(args)}`);
  return out;
}

// Each of the bar's ways to a page of the sites: how to reach it, and what it opens with the addresses.
const barControls: [string, (page: Page) => Promise<void>, string][] = [
  [
    "the meeting reminder's Join in the app",
    (page) => page.locator(`[data-agenda-soon="${SOON}"] [data-agenda-join]`).click(),
    `open_meeting {"room":"${SOON}","url":"https://meet.velmora.com/${SOON}?embed=app"}`,
  ],
  [
    "the meeting reminder's In the browser",
    (page) => page.locator(`[data-agenda-soon="${SOON}"] [data-agenda-browser]`).click(),
    `open_url {"url":"https://meet.velmora.com/${SOON}"}`,
  ],
  [
    "the bell's Join in the app",
    async (page) => {
      await page.locator("[data-tour=bell]").first().click();
      await page.locator('[data-notif="meeting"] button', { hasText: "Join in the app" }).click();
    },
    `open_meeting {"room":"${SOON}","url":"https://meet.velmora.com/${SOON}?embed=app"}`,
  ],
  [
    "the bell's In the browser",
    async (page) => {
      await page.locator("[data-tour=bell]").first().click();
      await page.locator('[data-notif="meeting"] button', { hasText: "In the browser" }).click();
    },
    `open_url {"url":"https://meet.velmora.com/${SOON}"}`,
  ],
  [
    "the events card's Create event link",
    async (page) => {
      await page.locator("[data-events-open]").first().click();
      await page.locator("[data-link-new]").click();
    },
    'open_url {"url":"https://app.velmora.com/events"}',
  ],
  [
    "the profile menu's Open my account on the web",
    async (page) => {
      await page.locator("[data-profile-open]").first().click();
      await page.locator("[data-profile-card] button", { hasText: "Open my account on the web" }).click();
    },
    'open_url {"url":"https://app.velmora.com/"}',
  ],
];

describe("the bar", () => {
  it.each(barControls)("%s says the build has no web address and opens nothing", async (_name, use) => {
    const page = await openBar(NONE);
    await use(page);
    expect(await toast(page)).toBe(MISSING);
    expect(await opened(page)).toEqual([]);
    expect(h.errors).toEqual([]);
  });

  it.each(barControls)("%s opens the page with the build's addresses", async (_name, use, asked) => {
    const page = await openBar(SITES);
    await use(page);
    await expect.poll(() => opened(page)).toEqual([asked]);
    expect(await page.locator("[data-toast]").count()).toBe(0);
  });

  it("the tray's Make a call says the build has no web address (the demo back end has no phone)", async () => {
    const page = await openBar(NONE);
    await fire(page, "vt://phone-open", null);
    expect(await toast(page)).toBe(MISSING);
  });

  it.each([
    ["no rooms address", NONE, null, []],
    [
      "the rooms address",
      SITES,
      `meet.velmora.com/${ROOM}`,
      [{ text: `Join my meeting and hear everyone in your language: https://meet.velmora.com/${ROOM}` }],
    ],
  ] as const)("the host's invitation card shows and copies %s", async (_what, sites, shown, copied) => {
    const page = await openBar(sites);
    await engineState(page, {
      status: "running",
      sala: { room: ROOM, owner: true, role: "participant", speaks: "en", hears: "pt", participantId: "me" },
    });
    const card = page.locator(`[data-sala-invite="${ROOM}"]`);
    await card.waitFor();
    // The room's code stands for it in any case.
    expect(await card.textContent()).toContain(`Code: ${ROOM}`);
    if (shown === null) expect(await card.locator("[data-invite-url]").count()).toBe(0);
    else expect(await card.locator("[data-invite-url]").textContent()).toBe(shown);
    expect(await commands(page, "copy_text")).toEqual(copied);
  });
});

describe("the agenda window", () => {
  async function openAgenda(sites: Sites) {
    const page = await openPage("agenda.html?signed=1", "agenda", sites);
    await page.getByRole("button", { name: "New meeting" }).waitFor();
    return page;
  }
  async function openPanel(page: Page) {
    // The demo's meeting of this morning, still scheduled (an ended one offers no join).
    await page.locator(`[data-block="${ROOM}"]`).first().click();
    await page.locator("[data-panel-join]").waitFor();
  }

  it("says the build has no web address for a new meeting, a join and the browser, and has no invitation to copy", async () => {
    const page = await openAgenda(NONE);
    await page.getByRole("button", { name: "New meeting" }).click();
    await openPanel(page);
    await page.locator("[data-panel-join]").click();
    await page.locator("[data-panel-browser]").click();
    await expect.poll(() => sentToasts(page)).toEqual([MISSING, MISSING, MISSING]);
    expect(await page.locator("[data-panel-copy]").count()).toBe(0);
    expect(await opened(page)).toEqual([]);
  });

  it("opens them on the build's addresses", async () => {
    const page = await openAgenda(SITES);
    await page.getByRole("button", { name: "New meeting" }).click();
    await expect.poll(() => opened(page)).toEqual(['open_url {"url":"https://meet.velmora.com/new"}']);
    await openPanel(page);
    const room = await page.locator("[data-meeting-panel]").getAttribute("data-meeting-panel");
    await page.locator("[data-panel-join]").click();
    await expect
      .poll(() => commands(page, "open_meeting"))
      .toEqual([{ room, url: `https://meet.velmora.com/${room}?embed=app` }]);
    await page.locator("[data-panel-copy]").click();
    await expect.poll(() => commands(page, "copy_text")).toHaveLength(1);
    expect(((await commands(page, "copy_text"))[0] as { text: string }).text).toContain(
      `https://meet.velmora.com/${room}`,
    );
    expect(await sentToasts(page)).toEqual([]);
  });
});

describe("pages that only link to the web application", () => {
  it.each([
    [
      "the sign-in window's link to the website",
      "login.html",
      "login",
      "input[type=email]",
      "Create an account or manage it on the website",
    ],
    ["the settings' Open Velmora on the web", "settings.html", "settings", "[data-ui-lang]", "Open Velmora on the web"],
  ] as const)("offer %s only with a web address", async (_name, path, label, drawn, text) => {
    for (const [sites, count] of [
      [NONE, 0],
      [SITES, 1],
    ] as const) {
      const page = await openPage(path, label, sites);
      // What the page offers is drawn once it has its settings and the application has said what it knows.
      await page.locator(drawn).waitFor();
      await expect.poll(() => commands(page, "app_info").then((c) => c.length)).toBeGreaterThan(0);
      await expect.poll(() => page.getByText(text, { exact: true }).count()).toBe(count);
    }
  });
});
