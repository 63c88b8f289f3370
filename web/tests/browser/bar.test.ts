// The bar page in Chromium with the stub bridge and the page clock: start
// issues as the user meets them, the drag threshold and the click-through
// rectangles (the cards and the Escape chain: ./barCards.test.ts).
import { isDeepStrictEqual } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pollWhileClockRuns } from "./support/clock";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Calls = { cmd?: string; args?: Record<string, unknown> }[];

const answers = {
  get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", barCompact: "caption", captionMode: "island" },
  get_state: { status: "idle" },
  start_translation: { status: "starting" },
  stop_translation: { status: "idle" },
  app_info: { version: "1.2.3", supabaseUrl: "", supabaseAnonKey: "", devView: "", webUrl: "" },
  vbcable_status: true,
  list_devices: { inputs: [], outputs: [], defaultInput: "Built-in Mic", systemMic: "Built-in Mic" },
  kv_get: null,
};

async function openBar(opts: { clock?: boolean; meetings?: boolean } = {}): Promise<Page> {
  h.errors.length = 0;
  // No demo meeting coming up unless asked: its "meeting soon" card would join the island's rectangles.
  const page = await h.open(`index.html?signed=1${opts.meetings ? "" : "&meetings=0"}`, {
    stub: { label: "main", answers },
    viewport: { width: 900, height: 700 },
  });
  if (opts.clock) {
    await page.clock.install({ time: new Date("2026-03-02T10:00:00Z") });
    await page.reload();
  }
  await page.waitForSelector("[data-primary]:not([disabled])");
  if (opts.clock) {
    // From here on the page's time moves only when the test moves it.
    const t = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(t + 1000);
  }
  return page;
}

const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (c) =>
      (window as unknown as { __stub: { calls: Calls } }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args),
    cmd,
  );

/** The engine's status as the native side would report it: the event and every later poll agree. */
async function engineState(page: Page, state: Record<string, unknown>) {
  await page.evaluate((s) => {
    const stub = (
      window as unknown as { __stub: { answers: Record<string, unknown>; fire: (e: string, p: unknown) => void } }
    ).__stub;
    stub.answers.get_state = s;
    stub.fire("vt://state", s);
  }, state);
}

const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) =>
      (window as unknown as { __stub: { fire: (e: string, p: unknown) => void } }).__stub.fire(e as string, p),
    [event, payload] as const,
  );

const attr = (page: Page, sel: string, name: string) => page.locator(sel).first().getAttribute(name);

describe("start issues", () => {
  it("retries a missing server after 15, 15, 30, 30 and 60 s, then gives up and says so", async () => {
    const page = await openBar({ clock: true });
    await page.click("[data-primary]");
    expect(await calls(page, "start_translation")).toHaveLength(1);
    const delays = [15, 15, 30, 30, 60];
    for (let i = 0; i < delays.length; i++) {
      await engineState(page, { status: "starting" });
      await engineState(page, { status: "error", errorCode: "no_server", error: "no server" });
      const pill = page.locator("[data-issue-pill=retrying]");
      await pill.waitFor();
      expect(await pill.textContent()).toContain(`retrying in ${delays[i]} s`);
      expect(await attr(page, "[data-primary]", "data-primary")).toBe("warn");
      await page.clock.runFor(delays[i]! * 1000 - 1000);
      expect(await calls(page, "start_translation")).toHaveLength(i + 1);
      await page.clock.runFor(1000);
      await expect.poll(() => calls(page, "start_translation")).toHaveLength(i + 2);
    }
    await engineState(page, { status: "starting" });
    await engineState(page, { status: "error", errorCode: "no_server", error: "no server" });
    const card = page.locator("[data-issue-view=gave_up]");
    await card.waitFor();
    expect(await card.textContent()).toContain("5");
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
    await page.clock.runFor(120_000);
    expect(await calls(page, "start_translation")).toHaveLength(6);
    expect(h.errors).toEqual([]);
  });

  it("cancelling a scheduled retry stops it and shows nothing until the next start", async () => {
    const page = await openBar({ clock: true });
    await page.click("[data-primary]");
    await engineState(page, { status: "error", errorCode: "no_server", error: "" });
    await page.locator("[data-issue-pill=retrying] button").click();
    await page.locator("[data-issue-pill]").waitFor({ state: "detached" });
    await page.clock.runFor(60_000);
    expect(await calls(page, "start_translation")).toHaveLength(1);
  });

  it.each([
    ["unauthorized", { status: "error", errorCode: "unauthorized", error: "401" }, "Your session expired"],
    [
      "org_blocked",
      { status: "error", errorCode: "org_blocked", error: "403 [feature_desktop]" },
      "hasn't enabled the desktop app",
    ],
  ])("shows the %s card with its line", async (kind, state, line) => {
    const page = await openBar();
    await engineState(page, state);
    const card = page.locator(`[data-issue-view=${kind}] [data-issue-line]`);
    await card.waitFor();
    expect(await card.textContent()).toContain(line);
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
  });

  it("a blocked network shows what to ask IT and copies the list for them", async () => {
    const page = await openBar();
    await engineState(page, { status: "running" });
    await fire(page, "vt://session", {
      direction: "out",
      state: "reconnecting",
      detail: "blocked:tls:gw.corp.example",
      src: "pt",
      dst: "en",
    });
    const card = page.locator("[data-issue-view=blocked]");
    await card.waitFor();
    expect(await attr(page, "[data-primary]", "data-issue")).toBe("blocked");
    await card.getByText("What to ask IT").click();
    await card.getByText("Copy for IT").click();
    const copied = (await calls(page, "copy_text"))[0]!.text as string;
    const lines = copied.split("\n");
    expect(lines[0]).toBe("Velmora — addresses to allow on the firewall/proxy/VPN");
    expect(lines.filter((l) => l.startsWith("- "))).toHaveLength(3);
    expect(lines.at(-1)).toBe("What we saw: the certificate was replaced (TLS inspection) (gw.corp.example).");
    await page.locator("[data-toast]").getByText("Copied. Just paste it into your message to IT.").waitFor();
  });
});

describe("no microphone", () => {
  it("the island says the microphone is unavailable and does not invite the user to speak", async () => {
    const page = await openBar();
    await engineState(page, { status: "running" });
    await fire(page, "vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
    await page.getByText("Go ahead, speak.").first().waitFor();
    await engineState(page, { status: "running", micIssue: { kind: "unavailable", device: "" } });
    await page.getByText("Microphone unavailable").first().waitFor();
    await expect.poll(() => page.getByText("Go ahead, speak.").count()).toBe(0);
  });
});

describe("the island", () => {
  it("a press and release within 4 px is a click; a longer move drags the window", async () => {
    const page = await openBar();
    const dragOps = () =>
      page.evaluate(
        () =>
          (window as unknown as { __stub: { windowOps: { op: string }[] } }).__stub.windowOps.filter(
            (o) => o.op === "startDragging",
          ).length,
      );
    // A spot of the island that is no control: the grip of the compact form, the handle of the expanded one.
    const spot = async () => {
      await page.waitForFunction(() => {
        const el = document.querySelector<HTMLElement>("[data-island]")!;
        const shape = el.querySelector<HTMLElement>("[data-island-shape]")!;
        return Math.abs(el.offsetWidth - shape.offsetWidth) < 1 && Math.abs(el.offsetHeight - shape.offsetHeight) < 1;
      });
      const box = (await page.locator("[data-island]").boundingBox())!;
      const compact = (await page.locator("[data-island]").getAttribute("data-view")) === "compact";
      return compact ? { x: box.x + 14, y: box.y + box.height / 2 } : { x: box.x + box.width / 2, y: box.y + 5 };
    };
    const press = async (dx: number, dy: number) => {
      const { x, y } = await spot();
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y + dy);
      await page.mouse.up();
    };
    await press(3, 2);
    await page.locator("[data-island][data-view=transcript]").waitFor();
    await press(4, 0);
    await page.locator("[data-island][data-view=compact]").waitFor();
    expect(await dragOps()).toBe(0);
    await press(4, 1);
    await expect.poll(dragOps).toBe(1);
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("compact");
  });

  it("reports the island grown by 2 px on every side, and a window 64 px larger than its content", async () => {
    const page = await openBar();
    // The island's shape springs to its content's size after the page loads; the
    // rectangle and the window size follow the island's box. Each round compares what was last sent with
    // the layout of that same moment, so an answer for an earlier frame of the
    // spring never passes for the final one.
    const reported = () =>
      page.evaluate(() => {
        const stub = (window as unknown as { __stub: { calls: Calls } }).__stub;
        const last = (cmd: string) => stub.calls.filter((c) => c.cmd === cmd).at(-1)?.args ?? null;
        const island = document.querySelector<HTMLElement>("[data-island]")!;
        const shape = island.querySelector<HTMLElement>("[data-island-shape]")!;
        const r = island.getBoundingClientRect();
        const content = document.querySelector<HTMLElement>("[data-bar-content]")!;
        return {
          settled:
            Math.abs(island.offsetWidth - shape.offsetWidth) < 1 &&
            Math.abs(island.offsetHeight - shape.offsetHeight) < 1,
          rects: last("set_bar_hit_rects")?.rects ?? null,
          want: [
            {
              x: Math.floor(r.left - 2),
              y: Math.floor(r.top - 2),
              w: Math.ceil(r.width + 4),
              h: Math.ceil(r.height + 4),
            },
          ],
          size: last("set_bar_size"),
          wantSize: { width: content.offsetWidth + 64, height: content.offsetHeight + 64 },
        };
      });
    // "" once the island has settled and what was last sent matches its layout.
    const mismatch = (sent: unknown, measured: unknown, settled: boolean) =>
      settled && isDeepStrictEqual(sent, measured)
        ? ""
        : `settled ${settled}, sent ${JSON.stringify(sent)}, measured ${JSON.stringify(measured)}`;
    await expect
      .poll(async () => {
        const r = await reported();
        return mismatch(r.rects, r.want, r.settled);
      })
      .toBe("");
    // A smaller window waits for its shrink delay, so this may take a moment longer.
    await expect
      .poll(
        async () => {
          const r = await reported();
          return mismatch(r.size, r.wantSize, r.settled);
        },
        { timeout: 5000 },
      )
      .toBe("");
  });
  it("captions that resize the island ask nothing about the window; an open card's height follows the island", async () => {
    const page = await openBar();
    await engineState(page, { status: "running" });
    await fire(page, "vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
    const windowAsks = () =>
      page.evaluate(
        () =>
          (window as unknown as { __stub: { windowOps: { op: string }[] } }).__stub.windowOps.filter(
            (o) => o.op === "currentMonitor" || o.op === "outerPosition",
          ).length,
      );
    const islandHeight = () => page.evaluate(() => document.querySelector<HTMLElement>("[data-island]")!.offsetHeight);
    let seq = 0;
    // Sentences until the island has grown (the pill, then the island's history, take more lines).
    const growIsland = async () => {
      const from = await islandHeight();
      await expect
        .poll(async () => {
          seq += 1;
          await fire(page, "vt://event", {
            direction: "out",
            event: { type: "sentence", seq, src: `frase número ${seq} do teste`, dst: `test sentence ${seq}` },
          });
          return islandHeight();
        })
        .toBeGreaterThan(from);
    };
    await page.waitForSelector("[data-pill-caption]");
    // Springs the shape starts from here on, counted at the shape itself.
    await page.evaluate(() => {
      const shape = document.querySelector<HTMLElement & { springs?: number }>("[data-island-shape]")!;
      const animate = shape.animate.bind(shape);
      shape.springs = 0;
      shape.animate = (...args: Parameters<HTMLElement["animate"]>) => {
        shape.springs! += 1;
        return animate(...args);
      };
    });
    const springs = () =>
      page.evaluate(
        () => document.querySelector<HTMLElement & { springs?: number }>("[data-island-shape]")!.springs ?? -1,
      );
    // The island springs as captions start; the captions' own growth after that is drawn at once.
    await page.waitForFunction(() => document.querySelector("[data-island-shape]")!.getAnimations().length === 0);
    const sprung = await springs();
    const before = await windowAsks();
    await growIsland();
    expect(await windowAsks()).toBe(before);
    expect(await springs()).toBe(sprung);
    expect(
      await page.evaluate(() => {
        const shape = document.querySelector<HTMLElement>("[data-island-shape]")!;
        return shape.offsetHeight === document.querySelector<HTMLElement>("[data-island]")!.offsetHeight;
      }),
    ).toBe(true);
    // The user opening the island and closing it again: both spring.
    const pill = (await page.locator("[data-island]").boundingBox())!;
    await page.mouse.click(pill.x + 14, pill.y + 18);
    await page.locator("[data-island][data-view=transcript]").waitFor();
    await expect.poll(springs).toBe(sprung + 1);
    const open = (await page.locator("[data-island]").boundingBox())!;
    await page.mouse.click(open.x + open.width / 2, open.y + 5);
    await page.locator("[data-island][data-view=compact]").waitFor();
    await expect.poll(springs).toBe(sprung + 2);

    await page.click("[data-compact] [data-pop-trigger][aria-expanded]:not([data-profile-open])");
    const scroll = "[data-card=lang] [data-pop-scroll]";
    await page.waitForSelector(scroll);
    const room = () =>
      page.evaluate(
        (sel) => ({
          card: parseFloat(document.querySelector<HTMLElement>(sel)!.style.maxHeight),
          island: document.querySelector<HTMLElement>("[data-island]")!.offsetHeight,
        }),
        scroll,
      );
    const opened = await room();
    const asked = await windowAsks();
    await growIsland();
    // The room under the island shrinks by what the island grew, without asking the window again.
    await expect
      .poll(async () => {
        const r = await room();
        return r.card + r.island;
      })
      .toBe(opened.card + opened.island);
    expect((await room()).island).toBeGreaterThan(opened.island);
    expect(await windowAsks()).toBe(asked);
  });
});

describe("the primary button's wave", () => {
  it("follows the level each status answer brings, and rests while the microphone is quiet", async () => {
    const page = await openBar();
    await engineState(page, { status: "running", micDb: -45 });
    await fire(page, "vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
    const wave = "[data-primary=live] .wave";
    await page.waitForSelector(`${wave}[data-quiet=false]`);
    const polls = async () => (await calls(page, "get_state")).length;
    const afterPolls = async (n: number) => {
      const from = await polls();
      await expect.poll(polls, { timeout: 10_000 }).toBeGreaterThanOrEqual(from + n);
    };
    // Only the poll's answers carry the new level (no event).
    const answer = (db: number) =>
      page.evaluate((db) => {
        const stub = (window as unknown as { __stub: { answers: Record<string, unknown> } }).__stub;
        stub.answers.get_state = { status: "running", micDb: db };
      }, db);
    const scales = () =>
      page.evaluate(
        (sel) =>
          Array.from(document.querySelectorAll<HTMLElement>(`${sel} > *`)).map((bar) =>
            Number(/scaleY\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 1),
          ),
        wave,
      );
    // The largest scale the bars are drawn at while three more polls are made (about a cycle of the wave).
    const largestOverPolls = async () => {
      await page.evaluate((sel) => {
        const w = window as unknown as { __most: number; __watch: ReturnType<typeof setInterval> };
        w.__most = 0;
        w.__watch = setInterval(() => {
          for (const bar of Array.from(document.querySelectorAll<HTMLElement>(`${sel} > *`)))
            w.__most = Math.max(w.__most, Number(/scaleY\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 1));
        }, 30);
      }, wave);
      await afterPolls(3);
      return page.evaluate(() => {
        const w = window as unknown as { __most: number; __watch: ReturnType<typeof setInterval> };
        clearInterval(w.__watch);
        return w.__most;
      });
    };
    // 0 dB is the whole meter: bars up to 1 + 3.2; -45 dB a quarter of it: between 1 + 0.25 × 1.2 and 1 + 0.25 × 3.2.
    await answer(0);
    await expect.poll(async () => Math.max(...(await scales())), { timeout: 10_000 }).toBeGreaterThan(3);
    await answer(-45);
    await afterPolls(2);
    const most = await largestOverPolls();
    expect(most).toBeGreaterThan(1.2);
    expect(most).toBeLessThanOrEqual(1.8);
    // A quiet microphone: the wave turns grey and rests.
    await engineState(page, { status: "running", micDb: -70 });
    await page.waitForSelector(`${wave}[data-quiet=true]`);
    expect(await scales()).toEqual([1, 1, 1, 1]);
  });
});

describe("the collapsed status form", () => {
  const ROOM = "abc-defg-hij";
  const roster = {
    participants: [
      { participant_id: "p1", display_name: "Ana Maria" },
      { participant_id: "p2", display_name: "Bruno Costa" },
    ],
  };
  const statusForm = "[data-island][data-view=compact] [data-compact=status]";
  const scales = (page: Page) =>
    page.evaluate(
      (sel) =>
        Array.from(document.querySelectorAll<HTMLElement>(`${sel} .wave > *`)).map((bar) =>
          Number(/scaleY\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 1),
        ),
      statusForm,
    );

  async function collapse(page: Page) {
    await page.keyboard.press("Escape");
    await page.locator("[data-island][data-view=compact]").waitFor();
  }

  it("a running room shows its pill with who speaks, and a wave that moves with the microphone", async () => {
    const page = await openBar();
    await engineState(page, { status: "running", micDb: -20, sala: { room: ROOM, roster } });
    // The room opens the island on itself; collapsed, the room holds the status form.
    await page.locator("[data-island][data-view=transcript]").waitFor();
    await collapse(page);
    const pill = page.locator(`${statusForm} [data-sala-pill]`);
    await pill.waitFor();
    expect(await pill.textContent()).toBe("Meeting2");
    await fire(page, "vt://event", {
      direction: "room",
      event: { type: "speaking", participant_id: "p2", speaking: true },
    });
    await expect.poll(() => pill.textContent()).toBe("MeetingBruno");

    // -20 dB is two thirds of the meter: no bar is ever drawn below 1 + 0.67 × 1.2.
    await page.locator(`${statusForm} .wave[data-quiet=false]`).waitFor();
    await expect.poll(async () => Math.min(...(await scales(page))), { timeout: 10_000 }).toBeGreaterThan(1.7);
    expect(await page.locator(`${statusForm} [data-status-dot=on]`).getAttribute("class")).toContain("bg-accent");
    // A quiet microphone rests the wave; the words being said move it again.
    await engineState(page, { status: "running", micDb: -70, sala: { room: ROOM, roster } });
    await page.locator(`${statusForm} .wave[data-quiet=true]`).waitFor();
    expect(await scales(page)).toEqual([1, 1, 1, 1]);
    await fire(page, "vt://event", { direction: "out", event: { type: "partial", text: "olá a todos" } });
    await page.locator(`${statusForm} .wave[data-quiet=false]`).waitFor();
    expect(h.errors).toEqual([]);
  });

  it("the room's collapsed pill says it opens, a click on it opens the island, and a drag from it does not", async () => {
    const page = await openBar();
    await engineState(page, { status: "running", sala: { room: ROOM, roster } });
    await page.locator("[data-island][data-view=transcript]").waitFor();
    await collapse(page);
    const island = page.locator("[data-island]");
    const pill = page.locator(`${statusForm} [data-sala-pill]`);
    await pill.waitFor();
    // Told to assistive technology, and drawn beside the pill.
    expect(await island.getAttribute("aria-description")).toBe("Expand or collapse the island");
    expect(await page.locator(`${statusForm} [data-open-hint]`).isVisible()).toBe(true);

    // A press that moves past the drag threshold is a drag, not a click.
    const box = (await pill.boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 12, y + 3, { steps: 3 });
    await page.mouse.up();
    expect(await island.getAttribute("data-view")).toBe("compact");
    // One click opens it, and the open island says nothing of opening.
    await pill.click();
    await page.locator("[data-island][data-view=transcript]").waitFor();
    expect(await island.getAttribute("aria-description")).toBe(null);
    expect(h.errors).toEqual([]);
  });

  it("one Escape right after joining from the entry collapses the island, and the room arriving leaves it so", async () => {
    const page = await openBar();
    // The engine's answer to the join is held until the test lets it go.
    await page.evaluate(() => {
      const w = window as unknown as { __stub: { answers: Record<string, unknown> }; __started: () => void };
      w.__stub.answers.start_sala = () => new Promise((done) => (w.__started = () => done({ status: "starting" })));
    });
    // Escape while the join is on its way, and Escape once it was answered.
    for (const when of ["while joining", "after the answer"]) {
      await fire(page, "vt://join-room", null);
      await page.locator("[data-sala-entry=join]").waitFor();
      await page.locator("[data-sala-code]").fill(ROOM);
      await page.locator("[data-sala-primary=join]").click();
      await expect
        .poll(() => calls(page, "start_sala"), { message: when })
        .toHaveLength(when === "while joining" ? 1 : 2);
      if (when === "after the answer") {
        await page.evaluate(() => (window as unknown as { __started: () => void }).__started());
        await page.locator("[data-sala-entry]").waitFor({ state: "detached" });
      }
      await page.keyboard.press("Escape");
      await page.locator("[data-island][data-view=compact]").waitFor();
      if (when === "while joining")
        await page.evaluate(() => (window as unknown as { __started: () => void }).__started());
      await engineState(page, { status: "running", sala: { room: ROOM, roster } });
      // The room shows, collapsed as the user left it: its arrival does not open the island again.
      await page.locator("[data-sala-pill], [data-sala-card]").first().waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await page.locator("[data-island]").getAttribute("data-view"), when).toBe("compact");
      await engineState(page, { status: "idle" });
      await page.locator("[data-sala-pill]").waitFor({ state: "detached" });
    }
    expect(h.errors).toEqual([]);
  });

  it("a room joined from a link's entry under the closed island opens the island on the room", async () => {
    const page = await openBar();
    await page.evaluate((room) => {
      const w = window as unknown as { __stub: { answers: Record<string, unknown> } };
      const links = [{ room, hear: "en", speak: "pt" }];
      w.__stub.answers.take_sala_links = () => links.splice(0);
      w.__stub.answers.start_sala = { status: "starting" };
    }, ROOM);
    await fire(page, "vt://sala-link", null);
    await page.locator("[data-sala-entry=join]").waitFor();
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("compact");
    await page.locator("[data-sala-primary=join]").click();
    await page.locator("[data-sala-entry]").waitFor({ state: "detached" });
    await engineState(page, { status: "running", sala: { room: ROOM, roster } });
    await page.locator("[data-island][data-view=transcript]").waitFor();
    expect(h.errors).toEqual([]);
  });

  it("the status dot follows the engine's kind and connection", async () => {
    const page = await openBar();
    const sala = { room: ROOM, roster };
    await engineState(page, { status: "starting", sala });
    await page.locator("[data-island][data-view=transcript]").waitFor();
    await collapse(page);
    const dot = page.locator(`${statusForm} [data-status-dot]`);
    const session = (state: string) =>
      fire(page, "vt://session", { direction: "out", state, src: "pt", dst: "en", server: {} });
    const cases: [string, () => Promise<void>, string, string][] = [
      ["starting", async () => {}, "busy", "bg-info vt-pulse"],
      [
        "connecting",
        async () => {
          await engineState(page, { status: "running", sala });
          await session("connecting");
        },
        "on",
        "bg-info vt-pulse",
      ],
      ["reconnecting", () => session("reconnecting"), "on", "bg-warning vt-pulse"],
      ["connected", () => session("ready"), "on", "bg-accent"],
    ];
    for (const [name, step, kind, colour] of cases) {
      await step();
      await expect.poll(() => dot.getAttribute("data-status-dot"), { message: name }).toBe(kind);
      await expect.poll(() => dot.getAttribute("class"), { message: name }).toContain(colour);
    }
    expect(h.errors).toEqual([]);
  });

  it("a retry waiting while the meeting window holds the island shows its pill, with its cancel", async () => {
    const page = await openBar();
    // The meeting window opens the island on its strip; collapsed, the window holds the status form.
    await fire(page, "vt://meeting", { open: true, room: ROOM, title: "Weekly sync", since: Date.now() });
    await page.locator("[data-island][data-view=transcript] [data-meeting-island]").waitFor();
    await collapse(page);
    await engineState(page, { status: "error", errorCode: "no_server", error: "no server" });
    const retry = page.locator(`${statusForm} [data-issue-pill=retrying]`);
    await retry.waitFor();
    expect(await page.locator(`${statusForm} [data-status-dot]`).getAttribute("data-status-dot")).toBe("off");
    await retry.locator("button").click();
    await retry.waitFor({ state: "detached" });
    expect(h.errors).toEqual([]);
  });
});

describe("a room link while translating", () => {
  const takeLinks = (page: Page) =>
    page.evaluate(() => {
      const w = window as unknown as { __stub: { answers: Record<string, unknown> }; __links: unknown[] };
      w.__links = [];
      w.__stub.answers.take_sala_links = () => w.__links.splice(0);
    });

  it("asks over the meeting-soon card: the reminder steps aside until the question is answered", async () => {
    // The demo's meeting a few minutes on brings its "meeting soon" card.
    const page = await openBar({ meetings: true });
    await engineState(page, { status: "running" });
    await takeLinks(page);
    const soon = page.locator("[data-agenda-soon]");
    await soon.waitFor();
    await page.evaluate(() =>
      (window as unknown as { __links: unknown[] }).__links.push({ room: "klm-nopq-rst", hear: "en", speak: "pt" }),
    );
    await fire(page, "vt://sala-link", null);
    const card = page.locator("[data-card=sala-switch]");
    await card.waitFor();
    await soon.waitFor({ state: "detached" });
    await card.getByRole("button", { name: "Not now" }).click();
    await card.waitFor({ state: "detached" });
    await soon.waitFor();
    expect(h.errors).toEqual([]);
  });

  it("asks to switch at once with the island collapsed; Not now lets it go, Switch stops translation and opens the join", async () => {
    const page = await openBar({ clock: true });
    await engineState(page, { status: "running" });
    // The native side queues each link and says so; the bar takes the queue.
    await page.evaluate(() => {
      const w = window as unknown as { __stub: { answers: Record<string, unknown> }; __links: unknown[] };
      w.__links = [];
      w.__stub.answers.take_sala_links = () => w.__links.splice(0);
    });
    const link = async (room: string) => {
      await page.evaluate(
        (room) => (window as unknown as { __links: unknown[] }).__links.push({ room, hear: "en", speak: "pt" }),
        room,
      );
      await fire(page, "vt://sala-link", null);
    };
    const card = page.locator("[data-card=sala-switch]");
    await link("xyz-abcd-efg");
    // The first card loads its code.
    await pollWhileClockRuns(page, () => card.isVisible()).toBe(true);
    // Nothing else moves on the page now: the answer alone must take the card away, and bring the next.
    await card.getByRole("button", { name: "Not now" }).click();
    await pollWhileClockRuns(page, () => card.count(), { step: 20 }).toBe(0);
    // With the page's clock still, no timer of the bar can draw it: only the link does.
    await link("klm-nopq-rst");
    await expect.poll(() => card.isVisible(), { timeout: 10_000 }).toBe(true);
    await card.getByText("Switch to this meeting?").waitFor();
    await card.getByText("The translation that is on now will stop so you can join this meeting.").waitFor();
    expect(await card.textContent()).toContain("klm-nopq-rst");
    expect(await page.locator("[data-island]").getAttribute("data-view")).toBe("compact");
    await card.getByRole("button", { name: "Switch" }).click();
    await expect.poll(() => calls(page, "stop_translation")).toHaveLength(1);
    await pollWhileClockRuns(page, () => page.locator("[data-card=sala]").isVisible()).toBe(true);
    await pollWhileClockRuns(page, () => card.count()).toBe(0);
    expect(h.errors).toEqual([]);
  });
});
