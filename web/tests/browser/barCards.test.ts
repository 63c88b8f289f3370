// The bar's cards in Chromium with the stub bridge: each card opens with its
// content and closes through the Escape chain, the bell's list (add, read,
// clear, the cap), the tour with Enter and Escape, the language card's pages,
// "Only my voice" with its enrolment, the context line at the normal size, and
// the page's accessibility rules.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cutInSelect } from "./support/fits";
import { merged } from "../unit/support/texts";
import { uiLocaleTitles, uiLocales } from "../../src/platform/i18n/locale";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Stub = {
  calls: { cmd?: string; args?: Record<string, unknown> }[];
  answers: Record<string, unknown>;
  notifications: { id: string; read: boolean }[];
  fire: (e: string, p: unknown) => void;
};

const baseSettings = {
  uiLocale: "en-US",
  myLang: "pt",
  targetLang: "en",
  barCompact: "caption",
  captionMode: "island",
  onboardingDone: true,
};

async function openBar(
  settings: Record<string, unknown> = {},
  locale = "en-US",
  answers: Record<string, unknown> = {},
  opts: { query?: string; clock?: boolean; composited?: boolean } = {},
): Promise<Page> {
  h.errors.length = 0;
  // Nothing on the calendar: a meeting reminder would add its own bell entry.
  const page = await h.open(`index.html?signed=1&meetings=0${opts.query ?? ""}`, {
    locale,
    clock: opts.clock,
    stub: {
      label: "main",
      composited: opts.composited,
      answers: {
        get_settings: { ...baseSettings, ...settings },
        get_state: { status: "idle" },
        app_info: { version: "1.2.3", devView: "", webUrl: "" },
        vbcable_status: true,
        list_devices: { inputs: [], outputs: [], defaultInput: "Built-in Mic", systemMic: "Built-in Mic" },
        get_original_mode: { hearOriginal: false, originalBed: true, originalBedLevel: 0.6 },
        ...answers,
      },
    },
    viewport: { width: 900, height: 900 },
  });
  await page.waitForSelector("[data-primary]:not([disabled])");
  return page;
}

const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args),
    cmd,
  );
const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __stub: Stub }).__stub.fire(e as string, p), [
    event,
    payload,
  ] as const);

async function expand(page: Page) {
  await page.locator("[data-island]").click({ position: { x: 8, y: 18 } });
  await page.locator("[data-view-main]").waitFor();
}

const main = "[data-view-main]";

describe("the cards of the bar", () => {
  it("each card opens with its content and Escape closes it; then the settings, the island, the window", async () => {
    const page = await openBar();
    await expand(page);
    const cards: [string, () => Promise<void>, string][] = [
      ["lang", () => page.click(`${main} [data-tour=langs] button`), "[data-lang-card] [data-lang-row=target]"],
      ["notifs", () => page.click("[data-bell]"), "[data-notifications] [data-card-header]"],
      ["profile", () => page.click("[data-profile-open]"), "[data-profile-card] [data-profile-tour]"],
      [
        "close",
        () => page.click(`${main} [data-island-buttons] > button[aria-expanded]`),
        "[data-island-menu] [data-menu-quit]",
      ],
      [
        "monitor",
        () => page.click(`${main} [data-tour=monitor]`, { button: "right" }),
        "[data-hear-card] [data-hear-row=others]",
      ],
    ];
    for (const [id, open, content] of cards) {
      await open();
      await page.locator(content).waitFor();
      await page.keyboard.press("Escape");
      await page.locator(`[data-card=${id}]`).waitFor({ state: "detached" });
    }
    // The opacity card comes from the island menu.
    await page.click(`${main} [data-island-buttons] > button[aria-expanded]`);
    await page.getByRole("menuitem", { name: /Island transparency/ }).click();
    await page.locator("[data-card=opacity] input[type=range]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-card=opacity]").waitFor({ state: "detached" });
    // The settings panel holds the settings column; Escape closes it, then collapses, then hides.
    await page.click(`${main} [data-tour=settings]`);
    await page.locator("[data-settings-panel] [data-settings-content] #vt-mic").waitFor();
    expect(await calls(page, "hide_settings")).not.toHaveLength(0);
    await page.keyboard.press("Escape");
    await page.locator("[data-settings-panel]").waitFor({ state: "detached" });
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
    await page.keyboard.press("Escape");
    await page.locator("[data-island][data-view=compact]").waitFor();
    expect(await calls(page, "hide_bar")).toHaveLength(0);
    await page.keyboard.press("Escape");
    await expect.poll(() => calls(page, "hide_bar")).toHaveLength(1);
    expect(h.errors).toEqual([]);
  });

  it("the settings panel's app-language select shows its choice whole, in every locale", async () => {
    const page = await openBar({ uiLocale: "" });
    await fire(page, "vt://settings-panel", null);
    const select = "[data-settings-panel] [data-ui-lang]";
    await page.locator(select).waitFor();
    const shown = [
      ...uiLocales.map((l) => merged[l]!["uiLang.system.option"]!.replace("{name}", uiLocaleTitles[l])),
      ...Object.values(uiLocaleTitles),
    ];
    expect(await cutInSelect(page, select, shown)).toEqual([]);
  });

  it("the tray's Settings… opens the settings panel, scrolled nowhere; the microphone's button scrolls to it", async () => {
    const page = await openBar();
    await fire(page, "vt://settings-panel", null);
    await page.locator("[data-settings-panel] [data-settings-content]").waitFor();
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
    await page.keyboard.press("Escape");
    await page.locator("[data-settings-panel]").waitFor({ state: "detached" });
    await page.click("[data-ctx=mic]");
    await page.locator("[data-settings-panel] #vt-mic").waitFor();
    await expect
      .poll(() =>
        page.evaluate(() => {
          const mic = document.getElementById("vt-mic")!.getBoundingClientRect();
          const box = document.querySelector("[data-settings-panel] [data-pop-scroll]")!.getBoundingClientRect();
          return Math.abs(mic.top - box.top) < 2;
        }),
      )
      .toBe(true);
  });

  it("the hearing card shows the stored original voice and sends each change", async () => {
    const page = await openBar();
    await page.evaluate(() => {
      // The native side answers the mode it stored.
      (window as unknown as { __stub: Stub }).__stub.answers.set_original_mode = (a: unknown) => a;
    });
    await expand(page);
    await page.click(`${main} [data-tour=monitor]`, { button: "right" });
    const level = page.locator("[data-orig-level]");
    await expect.poll(() => level.getAttribute("data-orig-level")).toBe("0.5");
    await level.getByRole("radio", { name: "100%" }).click();
    await expect.poll(() => level.getAttribute("data-orig-level")).toBe("1");
    expect((await calls(page, "set_original_mode")).at(-1)).toEqual({
      hearOriginal: true,
      originalBed: false,
      originalBedLevel: 0.6,
    });
    // A right click opened the card without turning the hearing on.
    expect(await page.locator(`${main} [data-tour=monitor]`).getAttribute("aria-pressed")).toBe("false");
  });
});

describe("the headphones", () => {
  it("turn the hearing on and off from the keyboard as by a click, once each", async () => {
    const page = await openBar();
    await expand(page);
    const phones = page.locator(`${main} [data-tour=monitor]`);
    await phones.focus();
    for (const [key, pressed] of [
      ["Enter", "true"],
      ["Space", "false"],
    ] as const) {
      await page.keyboard.press(key);
      await expect.poll(() => phones.getAttribute("aria-pressed")).toBe(pressed);
    }
    await phones.click();
    await expect.poll(() => phones.getAttribute("aria-pressed")).toBe("true");
    await phones.click();
    await expect.poll(() => phones.getAttribute("aria-pressed")).toBe("false");
  });
});

describe("the bell", () => {
  const entry = (i: number, at: number) => ({ id: `e${i}`, kind: "error", at, read: false, params: {} });

  it("adds an entry once, marks one and all read, clears, and keeps the 50 newest", async () => {
    const now = Date.now();
    const page = await openBar({ notifications: [entry(1, now - 61_000)] });
    await expand(page);
    const bell = page.locator("[data-bell]");
    await expect.poll(() => bell.getAttribute("data-bell")).toBe("1");
    await fire(page, "vt://mic-reopened", { device: "USB Mic" });
    await expect.poll(() => bell.getAttribute("data-bell")).toBe("2");
    await bell.click();
    const list = page.locator("[data-notifications]");
    await expect.poll(() => list.getAttribute("data-notifications")).toBe("2");
    const rows = list.locator("li");
    expect(await rows.first().textContent()).toContain("we reopened the device");
    expect(await rows.nth(1).textContent()).toContain("1 minute ago");
    // Pressing an unread entry marks it read.
    await rows.first().locator("[data-notif-entry]").click();
    await expect.poll(() => bell.getAttribute("data-bell")).toBe("1");
    await list.getByRole("button", { name: "Mark as read" }).click();
    await expect.poll(() => bell.getAttribute("data-bell")).toBe("0");
    expect((await calls(page, "notifications_update")).map((a) => a!.op)).toEqual(["push", "read", "read"]);
    await list.getByRole("button", { name: "Clear" }).click();
    await list.getByText("Nothing here yet.").waitFor();

    // Fifty entries, then a new one: the oldest goes.
    const fifty = Array.from({ length: 50 }, (_, i) => entry(i, now - (i + 1) * 60_000));
    await page.evaluate((l) => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      stub.notifications = l;
      stub.fire("vt://settings", { ...(stub.answers.get_settings as object), notifications: l });
    }, fifty);
    await expect.poll(() => list.getAttribute("data-notifications")).toBe("50");
    await fire(page, "vt://mic-reopened", { device: "USB Mic" });
    await expect.poll(() => list.locator("[data-notif=device]").count()).toBe(1);
    expect(await list.getAttribute("data-notifications")).toBe("50");
    expect(
      await page.evaluate(() =>
        (window as unknown as { __stub: Stub }).__stub.notifications.some((n) => n.id === "e49"),
      ),
    ).toBe(false);
    expect(h.errors).toEqual([]);
  });

  it("a meeting's entry, its join in the app and in the browser are three buttons, one after another", async () => {
    const meeting = {
      id: "m1",
      kind: "meeting",
      at: Date.now() - 60_000,
      read: false,
      params: { title: "Weekly sync", time: "10:00", room: "abc-defg-hij" },
    };
    const page = await openBar({ notifications: [meeting] });
    await expand(page);
    await page.locator("[data-bell]").click();
    const row = page.locator("[data-notifications] li[data-notif=meeting]");
    await row.waitFor();
    // Tab from the entry's own button reaches each action in turn, and none
    // of the three holds another control.
    await row.locator("[data-notif-entry]").focus();
    const reached: { name: string; nested: boolean }[] = [];
    for (let i = 0; i < 3; i++) {
      reached.push(
        await page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          const outer = el.parentElement?.closest("button, a, [role=button], [tabindex]");
          return {
            name: el.getAttribute("aria-label") ?? el.textContent ?? "",
            nested: !!outer || !!el.querySelector("button, a, [role=button]"),
          };
        }),
      );
      await page.keyboard.press("Tab");
    }
    expect(reached.map((r) => r.nested)).toEqual([false, false, false]);
    expect(reached[0]?.name).toContain("Weekly sync");
    expect(reached.slice(1).map((r) => r.name)).toEqual(["Join in the app", "In the browser"]);
    // The keyboard marks the entry read from its own button.
    await row.locator("[data-notif-entry]").focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => row.getAttribute("data-unread")).toBe(null);
    expect(h.errors).toEqual([]);
  });
});

describe("the room entry", () => {
  // The languages' fields name the language whole, its region too, in the longest languages.
  it.each(["en-US", "de", "ru"])("names the languages whole in %s", async (locale) => {
    h.errors.length = 0;
    const page = await h.open("sala.html", {
      locale,
      stub: { label: "sala", answers: { get_settings: { uiLocale: locale } } },
    });
    await page.click("[data-sala-langs] button");
    // Portuguese of Portugal for both, a name with its region.
    for (const i of [0, 1]) {
      await page.locator("[data-lang-field]").nth(i).click();
      await page.click("[data-lang-option=pt-PT]");
    }
    const fields = page.locator("[data-lang-field] span.truncate");
    await expect.poll(() => fields.count()).toBe(2);
    const cut = await fields.evaluateAll((els) =>
      els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
    );
    expect(cut).toEqual([]);
    expect((await fields.allTextContents()).every((t) => /\(.+\)/.test(t))).toBe(true);
    expect(h.errors).toEqual([]);
  });
});

describe("the bar's transparency", () => {
  // Without a compositing manager the window system draws no window's transparency (a
  // transparent pixel is black, a window's opacity is not drawn): nothing offers it then.
  it("is offered only while the screen composites, its slider in the accent colour", async () => {
    const page = await openBar(
      { barOpacity: 60, barAccent: "orange" },
      "en-US",
      { "window:setOpacity": { __error: "no" } },
      {
        composited: false,
      },
    );
    await expand(page);
    const content = () => page.evaluate(() => getComputedStyle(document.querySelector("[data-bar-content]")!).opacity);
    const openMenu = async () => {
      await page.click(`${main} [data-island-buttons] > button[aria-expanded]`);
      await page.locator("[data-island-menu] [data-menu-quit]").waitFor();
    };
    await openMenu();
    expect(await page.locator("[data-menu-opacity]").count()).toBe(0);
    // Ctrl with the wheel changes nothing, and the page does not dim itself towards the black behind it.
    await page.evaluate(() =>
      window.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, ctrlKey: true, cancelable: true })),
    );
    expect(await content()).toBe("1");
    await page.keyboard.press("Escape");

    // A compositing manager starts: the transparency is drawn, and offered.
    await fire(page, "velmora://screen-composited", true);
    await expect.poll(content).toBe("0.6");
    await openMenu();
    await page.click("[data-menu-opacity]");
    const slider = page.locator("[data-card=opacity] input[type=range]");
    await slider.waitFor();
    expect(await slider.isDisabled()).toBe(false);
    expect(await slider.evaluate((el) => getComputedStyle(el).accentColor)).toBe("rgb(255, 159, 10)");
    await page.evaluate(() =>
      window.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, ctrlKey: true, cancelable: true })),
    );
    await expect
      .poll(async () =>
        (await calls(page, "save_settings_patch")).map((a) => (a!.patch as { barOpacity?: number }).barOpacity),
      )
      .toContain(55);
    // It quits while the slider shows: the slider stops.
    await fire(page, "velmora://screen-composited", false);
    await expect.poll(() => slider.isDisabled()).toBe(true);
    expect((await calls(page, "save_settings_patch")).filter((a) => "barOpacity" in (a!.patch as object))).toHaveLength(
      1,
    );
    expect(h.errors).toEqual([]);
  });
});

describe("the tour", () => {
  it("starts from another window's request, Enter moves on, Escape ends it and remembers it", async () => {
    const page = await openBar();
    await page.evaluate(() => {
      localStorage.setItem("vt-island-pop", `tour:${Date.now()}`);
      window.dispatchEvent(new StorageEvent("storage", { key: "vt-island-pop", newValue: `tour:${Date.now()}` }));
    });
    const tip = page.locator("[data-tour-tip]");
    await tip.waitFor();
    expect(await tip.getAttribute("data-tour-tip")).toBe("1");
    expect(await page.evaluate(() => localStorage.getItem("vt-island-pop"))).toBeNull();
    const count = async () => (await tip.getAttribute("aria-label")) ?? "";
    expect(await count()).toMatch(/^1 of \d+$/);
    await page.keyboard.press("Enter");
    await expect.poll(() => tip.getAttribute("data-tour-tip")).toBe("2");
    expect(await page.locator("[data-bar-content]").getAttribute("data-tour-on")).toBe("langs");
    // Once the island has sprung to its new size, the tip's arrow sits under the anchor's centre.
    await expect
      .poll(() =>
        page.evaluate(() => {
          const a = document.querySelector("[data-view-main] [data-tour=langs]")!.getBoundingClientRect();
          const r = document.querySelector("[data-tour-tip] > span")!.getBoundingClientRect();
          return Math.abs(a.left + a.width / 2 - (r.left + r.width / 2));
        }),
      )
      .toBeLessThan(2);
    // The arrow stands out of the card: the rectangles the window is cut to without a
    // compositing manager hold all of it, or only its tip's 2 px would show.
    await expect
      .poll(() =>
        page.evaluate(() => {
          const stub = (window as unknown as { __stub: Stub }).__stub;
          const rects = (stub.calls.filter((c) => c.cmd === "set_bar_hit_rects").at(-1)?.args?.rects ?? []) as {
            x: number;
            y: number;
            w: number;
            h: number;
          }[];
          const a = document.querySelector("[data-tour-tip] > span")!.getBoundingClientRect();
          return rects.some((r) => r.x <= a.left && r.y <= a.top && r.x + r.w >= a.right && r.y + r.h >= a.bottom);
        }),
      )
      .toBe(true);
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "detached" });
    // Escape ended the tour, not the island.
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
    await expect
      .poll(async () =>
        (await calls(page, "save_settings_patch")).some(
          (a) => (a!.patch as { tourState?: string }).tourState === "done",
        ),
      )
      .toBe(true);
  });

  // The chip the step points at says "Velmora microphone" in prose; the step's text names
  // the device the call app lists ("Velmora Microphone"): set apart, the two do not read as a
  // misspelling of each other.
  it("the virtual microphone's step sets the device's name apart", async () => {
    const page = await openBar();
    await page.evaluate(() => {
      localStorage.setItem("vt-island-pop", `tour:${Date.now()}`);
      window.dispatchEvent(new StorageEvent("storage", { key: "vt-island-pop", newValue: `tour:${Date.now()}` }));
    });
    const tip = page.locator("[data-tour-tip]");
    await tip.waitFor();
    while ((await tip.getAttribute("data-tour-tip")) !== "4") {
      const at = await tip.getAttribute("data-tour-tip");
      await page.keyboard.press("Enter");
      await expect.poll(() => tip.getAttribute("data-tour-tip")).not.toBe(at);
    }
    const name = (await tip.locator("b").textContent()) ?? "";
    expect(name).toMatch(/^Velmora Micro/);
    expect(await tip.locator("p").nth(1).textContent()).toBe(`In the call app, choose ${name}.`);
    expect(await page.locator("[data-ctx=vmic]").textContent()).toBe("Velmora microphone");
  });

  it("asked for while translating, it waits and says so, then begins once the translation ends", async () => {
    const page = await openBar();
    await page.evaluate(() => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      stub.answers.get_state = { status: "running" };
      stub.fire("vt://state", { status: "running" });
    });
    await expand(page);
    await page.click("[data-profile-open]");
    await page.click("[data-profile-tour]");
    await page.locator("[data-toast]").getByText("The tutorial starts when the translation ends.").waitFor();
    expect(await page.locator("[data-tour-tip]").count()).toBe(0);
    await page.evaluate(() => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      stub.answers.get_state = { status: "idle" };
      stub.fire("vt://state", { status: "idle" });
    });
    await page.locator("[data-tour-tip='1']").waitFor();
  });
});

describe("the language card", () => {
  it("stores the target, switches to the original voice and back, and refuses a fourth other language", async () => {
    const page = await openBar();
    await expand(page);
    await page.click(`${main} [data-tour=langs] button`);
    await page.click("[data-lang-row=target]");
    await page.click("[data-lang-option=es]");
    await page.locator("[data-lang-view=home]").waitFor();
    await expect
      .poll(async () =>
        (await calls(page, "save_settings_patch")).some(
          (a) => (a!.patch as { targetLang?: string }).targetLang === "es",
        ),
      )
      .toBe(true);
    await page.click("[data-lang-row=target]");
    await page.click("[data-lang-option=none]");
    await page.locator("[data-lang-row=target]").getByText("Don't translate").waitFor();
    expect(
      (await calls(page, "save_settings_patch")).some(
        (a) => (a!.patch as { voiceMode?: string }).voiceMode === "original",
      ),
    ).toBe(true);
    await page.click("[data-lang-row=target]");
    await page.click("[data-lang-option=fr]");
    await page.locator("[data-lang-row=target]").getByText("French").waitFor();

    await page.click("[data-lang-row=other]");
    for (const c of ["en", "es", "de"]) await page.click(`[data-lang-option=${c}]`);
    await page.click("[data-lang-option=it]");
    await page.locator("[data-other-max]").waitFor();
    const checked = await page
      .locator("[data-lang-option]:has([data-lang-box=on])")
      .evaluateAll((els) => [...new Set(els.map((e) => e.getAttribute("data-lang-option")))].sort());
    expect(checked).toEqual(["de", "en", "es"]);
  });

  it("while translating, a switch of the voice mode is saved once and the page leaves the restart to the native side", async () => {
    const page = await openBar({}, "en-US", { get_state: { status: "running" } }, { clock: true });
    await expand(page);
    await page.click(`${main} [data-tour=langs] button`);
    await page.click("[data-lang-row=target]");
    // From here the page's time moves only as the test moves it: well past the
    // settings' save delay and the pause of a stop and start, every answer in.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click("[data-lang-option=none]");
    await page.clock.runFor(3000);
    const saves = (await calls(page, "save_settings_patch")).filter((a) => "voiceMode" in (a!.patch as object));
    expect(saves.map((a) => (a!.patch as { voiceMode: string }).voiceMode)).toEqual(["original"]);
    expect(await calls(page, "stop_translation")).toEqual([]);
    expect(await calls(page, "start_translation")).toEqual([]);
  });

  it("the voice line names the chosen voice and opens the voice page, where a choice is stored and named after a restart", async () => {
    const page = await openBar();
    await expand(page);
    const voice = page.locator("[data-ctx=voice]");
    await expect.poll(() => voice.textContent()).toContain("Minha voz (demo)");
    await voice.click();
    await page.locator("[data-lang-view=voice] [data-voice-choice]").waitFor();
    // The page is titled once: its header, not the panel under it again.
    expect(await page.locator("[data-lang-view=voice]").getByText("Translation voice", { exact: true }).count()).toBe(
      1,
    );
    await page.getByRole("radio", { name: "Ready-made" }).click();
    const row = page.locator("[data-bank-row]").first();
    await row.click();
    const key = await row.getAttribute("data-bank-row");
    const name = (await row.locator("span.truncate").first().textContent())!;
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vt-voice-choice"))).toBe(`bank:${key}`);

    // After a restart the bar names the ready-made voice before the voice page is opened again.
    await page.reload();
    await page.waitForSelector("[data-primary]:not([disabled])");
    await expand(page);
    await expect.poll(() => page.locator("[data-ctx=voice]").textContent()).toContain(name);
    expect(await page.locator("[data-lang-card]").count()).toBe(0);
  });

  it("the voice page works from the keyboard, and each sample button's title says what is known of its sample", async () => {
    const page = await openBar();
    await expand(page);
    await page.locator("[data-ctx=voice]").click();
    await page.locator("[data-lang-view=voice] [data-voice-choice]").waitFor();
    const active = () =>
      page.evaluate(() => {
        const a = document.activeElement as HTMLElement | null;
        return {
          text: a?.textContent?.trim() ?? "",
          title: a?.getAttribute("title") ?? "",
          role: a?.getAttribute("role"),
        };
      });
    // My voices: one tab stop, the chosen voice; its actions and its sample follow it in the tab order.
    const stop = page.locator('[data-voice-list] [role=radio][tabindex="0"]');
    expect(await stop.count()).toBe(1);
    expect(await stop.getAttribute("aria-checked")).toBe("true");
    await stop.focus();
    await page.keyboard.press("Tab");
    expect((await active()).text).toBe("Rename");
    await page.keyboard.press("Tab");
    expect((await active()).text).toBe("Delete");
    await page.keyboard.press("Enter");
    expect((await active()).text).toBe("Delete voice");
    // Leaving the actions by the keyboard cancels the delete half done.
    await page.keyboard.press("Tab");
    expect(await active()).toMatchObject({ title: "Listen to Minha voz (demo)" });
    expect(await page.textContent("[data-voice-delete]")).toBe("Delete");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await active()).title).toBe("Recording unavailable");
    // Renaming from the keyboard gives the focus back to the voice.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect((await active()).text).toBe("Rename");
    await page.keyboard.press("Enter");
    await page.keyboard.press("End");
    await page.keyboard.type(" 2");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await active()).role).toBe("radio");
    await expect.poll(async () => (await active()).text).toContain("Minha voz (demo) 2");

    // Ready-made voices: the arrows move through them and choose.
    await page.getByRole("radio", { name: "Ready-made" }).click();
    await page.locator("[data-bank-row]").first().waitFor();
    await page.locator('[data-voice-list] [role=radio][tabindex="0"]').focus();
    await page.keyboard.press("ArrowDown");
    const second = await page.locator("[data-bank-row]").nth(1).getAttribute("data-bank-row");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vt-voice-choice"))).toBe(`bank:${second}`);
    expect(
      await page
        .locator("[data-bank-row]")
        .nth(1)
        .locator("[role=radio]")
        .evaluate((e) => e === document.activeElement),
    ).toBe(true);
    await page.keyboard.press("End");
    const last = await page.locator("[data-bank-row]").last().getAttribute("data-bank-row");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vt-voice-choice"))).toBe(`bank:${last}`);
    // A sample made on the spot, then one the service did not have.
    await page.keyboard.press("Tab");
    expect((await active()).title).toBe("The sample is made on the spot");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await active()).title).toBe("Making the sample…");
    await expect.poll(async () => (await active()).title).toBe("Sample coming soon");
    expect(h.errors).toEqual([]);
  });

  it("a suggested language is named, never given as its code", async () => {
    const page = await openBar();
    await fire(page, "vt://event", { direction: "out", event: { type: "lang_suggest", speaks: "pt" } });
    const card = page.locator("[data-lang-suggest]");
    await card.waitFor();
    expect(await card.textContent()).toContain("Portuguese (Brazil)");
  });
});

describe("only my voice", () => {
  // The native recorder: the user reads from 0.3 s to 4.5 s of the page's clock, then pauses.
  const recorder = `(() => {
    const w = window;
    w.__stub.answers.calib_start = () => { w.__t0 = Date.now(); return { device: "Built-in Mic", raw: false, engineRunning: false }; };
    w.__stub.answers.calib_status = () => { const s = (Date.now() - w.__t0) / 1000;
      return { recording: true, elapsedS: s, levelDb: -30, peakDb: -24, clip: false, voice: s >= 0.3 && s < 4.5, reading: null }; };
    w.__stub.answers.calib_stop = () => ({ device: "Built-in Mic", durationS: 5.7, speechS: 4.2, reading: null });
    w.__stub.answers.calib_wav = { __bytes: 2000 };
  })()`;

  async function section(page: Page) {
    await expand(page);
    await page.click(`${main} [data-tour=langs] button`);
    const box = page.getByRole("region", { name: "Only my voice" });
    await box.waitFor();
    return { box, toggle: box.getByRole("switch", { name: "Only my voice" }) };
  }

  it("switched on for a new microphone, it enrols the voice by keyboard and comes back on; enrolled, it switches without the page", async () => {
    const page = await openBar({}, "en-US", {}, { clock: true });
    await page.evaluate(recorder);
    const { box, toggle } = await section(page);
    expect(await box.textContent()).toContain("Ignores other voices near you, like a TV or someone in the room.");
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    // Not enrolled yet: nothing to record again.
    expect(await box.getByRole("button", { name: "Record my voice again" }).count()).toBe(0);

    await toggle.focus();
    await page.keyboard.press("Space");
    const enrol = page.locator("[data-lang-view=onlyme] [data-mic-enroll]");
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("idle");
    expect(await page.locator("[data-lang-view=onlyme] [data-sheet-header] h2").textContent()).toBe(
      "Recognize your voice",
    );
    expect(await enrol.textContent()).toContain("Read the sentence below into this microphone (Built-in Mic).");
    // The keyboard goes on at the page's first step.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Record and allow");

    // From here the page's time moves only as the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.keyboard.press("Enter");
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("recording");
    expect(await calls(page, "calib_start")).toEqual([{ holdMic: false }]);
    await page.clock.runFor(5400);
    expect(await enrol.getAttribute("data-mic-enroll")).toBe("recording");
    await page.clock.runFor(500);
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("saving");
    expect(await calls(page, "calib_wav")).toHaveLength(1);
    await page.clock.runFor(700);
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("done");
    expect(await enrol.textContent()).toContain("Done. Your voice is now recognized on this microphone.");
    await page.clock.runFor(900);

    // Back on the card, the filter is on, and the switch has the keyboard again.
    await page.locator("[data-lang-view=home]").waitFor();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    expect(await toggle.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Space");
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("false");
    // Enrolled now: switching on asks the web application only, and the card stays.
    await page.keyboard.press("Space");
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    expect(await page.locator("[data-lang-view=home]").count()).toBe(1);
    // It can be recorded again.
    await box.getByRole("button", { name: "Record my voice again" }).click();
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("idle");
    expect(h.errors).toEqual([]);
  });

  it("a refused switch stays off and says so; a recorder that fails says translation goes on; skip returns", async () => {
    const page = await openBar({}, "en-US", { calib_start: { __error: "no input device" } }, { query: "&onlyMe=down" });
    const { box, toggle } = await section(page);
    await toggle.click();
    await expect
      .poll(() => box.getByRole("status").textContent())
      .toBe("Could not turn it on right now. Translation goes on as usual; try again later.");
    expect(await toggle.getAttribute("aria-checked")).toBe("false");

    await box.getByRole("button", { name: "Record my voice again" }).click();
    const enrol = page.locator("[data-lang-view=onlyme] [data-mic-enroll]");
    await page.getByRole("button", { name: "Record and allow" }).click();
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("error");
    expect(await enrol.textContent()).toContain(
      "Could not save it right now. Translation goes on as usual; you can try again later.",
    );
    await page.getByRole("button", { name: "Try again" }).waitFor();
    await page.getByRole("button", { name: "Skip" }).click();
    await page.locator("[data-lang-view=home]").waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");

    // The engine no longer recognises the voice: switching on asks for a new recording, not the web application.
    await fire(page, "vt://event", { direction: "out", event: { type: "speaker_filter", state: "unrecognized" } });
    await toggle.click();
    await expect.poll(() => enrol.getAttribute("data-mic-enroll")).toBe("idle");
    // The header leads back to the card.
    await page.locator("[data-lang-view=onlyme] [data-sheet-back]").click();
    await page.locator("[data-lang-view=home]").waitFor();
    expect(await box.getByRole("status").count()).toBe(0);
  });
  it("a refused switch keeps its place and says which way failed; while it runs it is busy and a second press is no failure", async () => {
    for (const [mode, checked, said] of [
      ["stuck", "true", "Could not turn it off right now. Other voices near you are still ignored; try again later."],
      ["down", "false", "Could not turn it on right now. Translation goes on as usual; try again later."],
    ] as const) {
      const page = await openBar({}, "en-US", {}, { query: `&onlyMe=${mode}`, clock: true });
      const { box, toggle } = await section(page);
      expect(await toggle.getAttribute("aria-checked")).toBe(checked);
      // The web application's refusal comes only when the test moves the page's time.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await toggle.click();
      await expect.poll(() => toggle.getAttribute("aria-busy")).toBe("true");
      await page.keyboard.press("Space");
      expect(await box.getByRole("status").count()).toBe(0);
      expect(await toggle.getAttribute("aria-checked")).toBe(checked);
      expect(await toggle.evaluate((el) => el === document.activeElement)).toBe(true);

      await page.clock.runFor(400);
      await expect.poll(() => box.getByRole("status").textContent()).toBe(said);
      expect(await toggle.getAttribute("aria-checked")).toBe(checked);
      expect(await toggle.getAttribute("aria-busy")).toBeNull();
      expect(h.errors).toEqual([]);
    }
  });
});

describe("the context line and the page's accessibility", () => {
  it("the voice, microphone and virtual microphone fit on one line at the normal size", async () => {
    for (const locale of ["en-US", "de"]) {
      // No voice chosen yet ("Default voice") and a microphone with a long name.
      const page = await openBar({ uiLocale: locale }, locale, {
        list_devices: { inputs: [], outputs: [], systemMic: "Family 17h/19h HD Audio Controller Analog Stereo" },
      });
      await page.evaluate(() => localStorage.setItem("vt-voice-choice", "auto"));
      await page.reload();
      await page.waitForSelector("[data-primary]:not([disabled])");
      await expand(page);
      await page.locator("[data-ctx=mic]").getByText("Family 17h").waitFor();
      const fits = await page.evaluate(() => {
        const line = document.querySelector<HTMLElement>("[data-context-line]")!;
        const voice = line.querySelector<HTMLElement>("[data-ctx=voice] b")!;
        const vmic = line.querySelector<HTMLElement>("[data-ctx=vmic]")!;
        const lineHeight = parseFloat(getComputedStyle(vmic).lineHeight);
        return {
          voiceCut: voice.scrollWidth > voice.clientWidth,
          vmicLines: Math.round(vmic.getBoundingClientRect().height / lineHeight),
        };
      });
      expect(fits, locale).toEqual({ voiceCut: false, vmicLines: 1 });
    }
  });

  const axe = readFileSync(resolve(import.meta.dirname, "../../node_modules/axe-core/axe.min.js"), "utf8");
  async function violations(page: Page): Promise<string[]> {
    await page.addScriptTag({ content: axe });
    return page.evaluate(async () => {
      const r = await (
        window as unknown as {
          axe: {
            run(d: Document, o: unknown): Promise<{ violations: { id: string; nodes: { target: string[] }[] }[] }>;
          };
        }
      ).axe.run(document, {
        runOnly: {
          type: "rule",
          values: ["label-content-name-mismatch", "color-contrast", "page-has-heading-one", "button-name"],
        },
      });
      return r.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
    });
  }

  it("names contain the visible text, small text reads at 4.5:1, and the page has one top heading", async () => {
    const page = await openBar();
    expect(await violations(page)).toEqual([]);
    await expand(page);
    expect(await violations(page)).toEqual([]);
    await page.click(`${main} [data-tour=langs] button`);
    await page.locator("[data-lang-card]").waitFor();
    await page.getByRole("region", { name: "Only my voice" }).waitFor();
    expect(await violations(page)).toEqual([]);
    // The enrolment page of "Only my voice".
    await page.getByRole("switch", { name: "Only my voice" }).click();
    await page.locator("[data-lang-view=onlyme] [data-mic-enroll]").waitFor();
    expect(await violations(page)).toEqual([]);
    await page.keyboard.press("Escape");
    // Preparing: the preparation card's small texts.
    await page.evaluate(() => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      stub.answers.get_state = { status: "starting" };
      stub.fire("vt://state", { status: "starting" });
    });
    await page.getByText("Getting the translation ready…").first().waitFor();
    expect(await violations(page)).toEqual([]);
  });
});
