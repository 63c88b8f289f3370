// The island in and around meetings in Chromium, signed in to the hosted back
// end with the web application played by a loopback HTTP server and the page's
// clock held by the test: the buttons that say how meetings and listeners
// stand, the island menu's dock item, and what the room card and the meeting
// strip carry besides the room itself.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { holdClockBeforeLoad, pollWhileClockRuns } from "./support/clock";
import { hostedStub, routeHostedBackend } from "./support/hosted";
import { QUIET_BAR_ROUTES, cameraStatus, harnessWithWebApp, T, MIN, commands, engineState, fire } from "./support/bar";

const { h, web } = harnessWithWebApp(QUIET_BAR_ROUTES);

// Waits for a view while the page's held clock moves on in small steps (the
// page's timers, and React's reveal of a view loaded after its fallback, need it).
async function shows(page: Page, selector: string) {
  await pollWhileClockRuns(page, () => page.locator(selector).first().isVisible(), { timeout: 20_000 }).toBe(true);
}

/** The bar signed in to the hosted back end with the island open, its clock held from the first presence. */
async function openBar(answers: Record<string, unknown> = {}) {
  h.errors.length = 0;
  const { stub, init } = hostedStub(web.url, T);
  (stub.answers.app_info as Record<string, unknown>).devView = "transcript";
  Object.assign(stub.answers, {
    get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", meetingReminderMin: 5 },
    get_state: { status: "idle" },
    vbcable_status: true,
    list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
    ...answers,
  });
  const page = await h.open("index.html", {
    stub,
    init,
    viewport: { width: 900, height: 700 },
    prepare: async (p) => {
      await holdClockBeforeLoad(p, T + 1000);
      await routeHostedBackend(p, T);
    },
  });
  await pollWhileClockRuns(page, () => web.made("POST", "/api/desktop/presence").length, {
    timeout: 20_000,
  }).toBeGreaterThan(0);
  return page;
}

const button = (page: Page, marker: string) => page.locator(`[data-island-buttons] [${marker}]`);

describe("the island's buttons", () => {
  it("the meeting button says a meeting is soon and the room entry open; the events button counts listeners", async () => {
    web.on("GET", "/api/rooms/upcoming", {
      status: 200,
      body: {
        meetings: [
          {
            id: "ccc-cccc-ccc",
            title: "Planning",
            starts_at: new Date(T + 7 * MIN).toISOString(),
            duration_min: 30,
            status: "scheduled",
            visibility: "private",
            url: "https://rooms.test/ccc-cccc-ccc",
          },
        ],
      },
    });
    const page = await openBar();
    await shows(page, "[data-island-buttons]");
    const meeting = button(page, "data-agenda-button");
    const events = button(page, "data-events-open");

    // A meeting within ten minutes: the button says so and carries the dot.
    await pollWhileClockRuns(page, () => meeting.getAttribute("aria-label")).toBe("Meeting · starting soon");
    expect(await meeting.locator("[data-button-dot]").count()).toBe(1);
    // Putting the card off leaves the button saying so: the meeting is still soon.
    await shows(page, "[data-agenda-soon]");
    await page.locator("[data-agenda-soon]").getByRole("button", { name: "Later" }).click();
    await pollWhileClockRuns(page, () => page.locator("[data-agenda-soon]").count()).toBe(0);
    expect(await meeting.getAttribute("aria-label")).toBe("Meeting · starting soon");
    await meeting.click();
    await expect.poll(() => meeting.getAttribute("aria-label")).toBe("Meeting · open");
    await meeting.click();
    await expect.poll(() => meeting.getAttribute("aria-label")).toBe("Meeting · starting soon");

    // Nobody listening: the product's name, at rest; listeners make it count them and stay lit.
    expect(await events.getAttribute("aria-label")).toBe("Velmora Events");
    expect(await events.getAttribute("data-active")).toBeNull();
    await engineState(page, { status: "running", listeners: 2 });
    await expect.poll(() => events.getAttribute("aria-label")).toBe("Velmora Events · 2 listening");
    expect(await events.getAttribute("data-active")).toBe("");
    await engineState(page, { status: "running", listeners: 0 });
    await expect.poll(() => events.getAttribute("aria-label")).toBe("Velmora Events");
    expect(await events.getAttribute("data-active")).toBeNull();
    expect(h.errors).toEqual([]);
  });

  it("the island menu attaches the bar to a window it may dock on and releases a docked one", async () => {
    const page = await openBar();
    await shows(page, "[data-island-buttons]");
    // No meeting ahead: the meeting button is plain.
    const meeting = button(page, "data-agenda-button");
    expect(await meeting.getAttribute("aria-label")).toBe("Meeting");
    expect(await meeting.locator("[data-button-dot]").count()).toBe(0);
    const openMenu = async () => {
      await page.locator("[data-island-buttons]").getByRole("button", { name: "Island menu" }).click();
      await shows(page, "[data-island-menu]");
    };
    // No window to dock on: no dock item.
    await openMenu();
    expect(await page.locator("[data-dock-menu]").count()).toBe(0);
    await page.keyboard.press("Escape");
    await pollWhileClockRuns(page, () => page.locator("[data-island-menu]").count()).toBe(0);

    await fire(page, "vt://dock", { target: null, candidate: "meeting", released: true });
    await openMenu();
    const item = page.locator("[data-dock-menu=attach]");
    expect(await item.textContent()).toContain("Attach to window");
    expect(await item.textContent()).toContain("The island sits on the title bar");
    await item.click();
    await expect.poll(() => commands(page, "redock_bar")).toHaveLength(1);

    await fire(page, "vt://dock", { target: "meeting", candidate: "meeting", released: false });
    await pollWhileClockRuns(page, () => page.locator("[data-island-menu]").isVisible()).toBe(false);
    await openMenu();
    await page.locator("[data-dock-menu=release]").click();
    await expect.poll(() => commands(page, "undock_bar")).toHaveLength(1);
    expect(h.errors).toEqual([]);
  });
});

describe("the room's and the meeting's islands", () => {
  // The same head-row controls in both: the profile opens its menu, the bell its list.
  async function headControls(page: Page, island: string) {
    const head = page.locator(island);
    await head.locator("[data-profile-open]").click();
    await shows(page, "[data-profile-card]");
    await head.locator("[data-bell]").click();
    await shows(page, "[data-notifications]");
    expect(await page.locator("[data-profile-card]").count()).toBe(0);
    await head.getByRole("button", { name: "Island menu" }).click();
    await shows(page, "[data-island-menu]");
  }

  it("the room card carries the profile, the bell, the camera line and the notice", async () => {
    // No virtual cable: the island's notice says so.
    const page = await openBar({ vcam_status: cameraStatus(), vbcable_status: false });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij" } });
    await shows(page, "[data-sala-card]");
    await headControls(page, "[data-sala-card]");
    await shows(page, "[data-island-under] [data-camera-line]");
    await shows(page, "[data-island-under] [data-notice=cable]");
    // The camera line's own button opens the camera panel, and the line gives way to it.
    await page.locator("[data-camera-line]").getByRole("button", { name: "Open Velmora Camera" }).click();
    await shows(page, "[data-camera-panel]");
    await pollWhileClockRuns(page, () => page.locator("[data-camera-line]").count()).toBe(0);
    expect(h.errors).toEqual([]);
  });

  it("the meeting strip carries the profile, the bell and the notice, and no camera line", async () => {
    const page = await openBar({ vcam_status: cameraStatus(), vbcable_status: false });
    const now = await page.evaluate(() => Date.now());
    await fire(page, "vt://meeting", {
      room: "abc-defg-hij",
      since: now,
      people: 2,
      muted: false,
      title: "",
      open: true,
    });
    await shows(page, "[data-meeting-island]");
    await headControls(page, "[data-meeting-island]");
    await shows(page, "[data-island-under] [data-notice=cable]");
    expect(await page.locator("[data-camera-line]").count()).toBe(0);
    expect(h.errors).toEqual([]);
  });
});
