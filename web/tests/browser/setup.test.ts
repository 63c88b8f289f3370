// The first-run setup in Chromium with the stub bridge: every control named
// for assistive technology, the keyboard, and the steps' rules that depend on
// the native side (the languages swap, the virtual microphone never blocking
// on Linux, the first test's moves, the call step's copy button).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Stub = {
  answers: Record<string, unknown>;
  calls: { cmd?: string; args?: unknown }[];
  fire: (e: string, p: unknown) => void;
};
const stub = (page: Page) => (f: (s: Stub) => void) => page.evaluate(`(${f.toString()})(window.__stub)`);
const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args),
    cmd,
  );

const DEVICES = {
  inputs: [{ name: "USB Microphone", isDefault: true, isCable: false }],
  outputs: [{ name: "Built-in Speaker", isDefault: true, isCable: false }],
  defaultInput: "USB Microphone",
  defaultOutput: "Built-in Speaker",
  systemMic: "USB Microphone",
  systemPhones: "Built-in Speaker",
};
const VMIC = {
  platform: "linux",
  micReady: true,
  problem: "",
  fixCommand: "",
  micLabel: "Velmora Microphone",
  tools: null,
  server: { kind: "pulseaudio", version: "16" },
};

async function setup(
  step: number,
  answers: Record<string, unknown> = {},
  locale = "en-US",
  init?: string,
): Promise<Page> {
  h.errors.length = 0;
  const page = await h.open(`login.html?phase=onboarding:${step}`, {
    init,
    stub: {
      label: "login",
      answers: {
        app_info: { platform: "linux", webUrl: "", systemLocale: locale, systemLang: locale.split("-")[0] },
        get_settings: { onboardingDone: false, myLang: "en", targetLang: "de" },
        list_devices: DEVICES,
        virtual_audio_status: VMIC,
        probe_input: 0,
        ...answers,
      },
    },
    locale,
    viewport: { width: 600, height: 720 },
  });
  await page.waitForSelector(`[data-setup][data-step="${step}"]`);
  return page;
}

/** Interactive elements and meters of the page without an accessible name. */
const unnamed = (page: Page) =>
  page.evaluate(() => {
    const name = (el: Element) => {
      const by = el.getAttribute("aria-labelledby");
      const labelled = by
        ? by
            .split(" ")
            .map((id) => document.getElementById(id)?.textContent ?? "")
            .join(" ")
        : "";
      const label = (el as HTMLInputElement).labels?.[0]?.textContent ?? "";
      return (
        el.getAttribute("aria-label") ||
        labelled ||
        el.textContent ||
        el.getAttribute("title") ||
        label ||
        (el as HTMLInputElement).placeholder ||
        ""
      ).trim();
    };
    return [
      ...document.querySelectorAll(
        "button, select, input, [role=radio], [role=meter], [role=progressbar], [role=radiogroup], [role=img]",
      ),
    ]
      .filter((el) => !(el as HTMLElement).closest("[aria-hidden=true]") && (el as HTMLElement).offsetParent !== null)
      .filter((el) => !name(el))
      .map((el) => el.outerHTML.slice(0, 120));
  });

describe("first-run setup", () => {
  it("names every control of every step", async () => {
    for (const step of [1, 2, 3, 4, 5]) {
      const page = await setup(step);
      await page.waitForTimeout(300);
      expect(await unnamed(page), `step ${step}`).toEqual([]);
    }
  });

  it("works from the keyboard: Skip, its confirmation focused, Escape; a new step takes the focus to its heading", async () => {
    const page = await setup(1);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.hasAttribute("data-onb-skip"))).toBe(true);
    // The confirmation has the focus when the click that opens it ends (a key
    // right behind it goes to the confirmation), as a listener added last sees.
    await page.evaluate(() => {
      const w = window as unknown as { focusAfterClick?: string };
      window.addEventListener("click", () => (w.focusAfterClick = document.activeElement?.textContent ?? ""), {
        once: true,
      });
    });
    await page.keyboard.press("Enter");
    await page.waitForSelector("[role=alertdialog]");
    expect(await page.evaluate(() => (window as unknown as { focusAfterClick?: string }).focusAfterClick)).toBe(
      "Keep setting up",
    );
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Keep setting up");
    await page.keyboard.press("Escape");
    expect(await page.$("[role=alertdialog]")).toBeNull();
    await page.focus("[data-onb-next]");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-setup][data-step="2"]');
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("H1");
  });

  it("choosing for 'I speak' the language set as 'Translate to' swaps the two", async () => {
    const page = await setup(1);
    await page.click('[data-onb-lang="en"]');
    await page.waitForSelector("[data-lang-sheet]");
    await page.click('[data-lang-sheet] [data-lang-option="de"]');
    await page.waitForSelector('[data-onb-step=lang] [data-onb-lang="de"]');
    const rows = await page
      .locator("[data-onb-step=lang] [data-onb-lang]")
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.onbLang));
    expect(rows).toEqual(["de", "en"]);
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "save_settings_patch"),
    );
    const patches = (await calls(page, "save_settings_patch")) as { patch: Record<string, unknown> }[];
    expect(patches.at(-1)!.patch).toMatchObject({ myLang: "de", targetLang: "en" });
  });

  it("on Linux a missing virtual microphone never blocks, once its status is known; speakers are named", async () => {
    const page = await setup(2, { virtual_audio_status: { ...VMIC, micReady: false, problem: "create_failed" } });
    await page.waitForSelector("[data-onb-vmic=missing]");
    expect(await page.isDisabled("[data-onb-next]")).toBe(false);
    expect(await page.textContent("[data-onb-row=vmic]")).toContain("Not installed yet");
    // The status card of the virtual microphone shows in its place.
    expect(await page.$("[data-onb-row=vmic] button")).not.toBeNull();
    expect(await page.textContent("[data-onb-speaker]")).toContain("from the speakers");
    expect(await page.textContent("[data-onb-row=mic]")).toContain("From Linux: USB Microphone");
  });

  it("the first test: back to ready without speech, failing on the terms, Back stops it", async () => {
    const page = await setup(4);
    const fire = stub(page);
    await page.click("[data-onb-test-start]");
    expect((await calls(page, "first_test_start")).length).toBe(1);
    await fire((s) => {
      s.answers.get_state = { status: "running" };
      s.fire("vt://state", { status: "running" });
      s.fire("vt://session", { direction: "out", state: "ready" });
    });
    await page.waitForSelector("[data-test=speak]");
    expect((await calls(page, "first_test_listening")).length).toBe(1);
    // A sentence that arrived before the start does not count; the engine going idle means no speech.
    await fire((s) => {
      s.answers.get_state = { status: "idle" };
      s.fire("vt://state", { status: "idle" });
    });
    await page.waitForSelector("[data-test=ready] [data-onb-no-speech]");
    expect((await calls(page, "first_test_stop")).length).toBeGreaterThanOrEqual(1);

    // The terms: the fail card opens the page where the user accepts them.
    await fire((s) => {
      s.answers.first_test_start = { __error: "legal_required" };
    });
    await page.click("[data-onb-test-start]");
    await page.waitForSelector("[data-onb-fail=legal_required]");
    await page.getByRole("button", { name: "Review and accept" }).click();
    // Signed in, the page opens through the back end's hand-off link; else the site's page itself.
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "open_web" || c.cmd === "open_url"),
    );
    const opened = [...(await calls(page, "open_web")), ...(await calls(page, "open_url"))];
    expect(opened).toHaveLength(1);
    expect(JSON.stringify(opened[0])).toMatch(/legal\/accept/);

    const stops = (await calls(page, "first_test_stop")).length;
    await page.click("text=Back");
    await page.waitForSelector('[data-setup][data-step="3"]');
    expect((await calls(page, "first_test_stop")).length).toBeGreaterThan(stops);
  });

  it("the first test waits past an error the engine reported before it started, then fails on a new one", async () => {
    // The engine still shows an earlier run's failure when the user starts (or tries again).
    const page = await setup(4, { get_state: { status: "error", errorCode: "no_server", error: "no server" } });
    const fire = stub(page);
    await page.click("[data-onb-test-start]");
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "first_test_start"),
    );
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.getAttribute("[data-onb-step=test]", "data-test")).toBe("prep");
    // This start's own failure, after the engine moved on, ends the test.
    await fire((s) => {
      s.answers.get_state = { status: "starting" };
      s.fire("vt://state", { status: "starting" });
    });
    await page.waitForSelector("[data-test=prep]");
    await fire((s) => {
      s.answers.get_state = { status: "error", errorCode: "unauthorized", error: "unauthorized" };
      s.fire("vt://state", { status: "error", errorCode: "unauthorized", error: "unauthorized" });
    });
    await page.waitForSelector("[data-onb-fail=unauthorized]");
    expect(h.errors).toEqual([]);
  });

  it("the call step offers to copy a microphone named after the product, else says it generically", async () => {
    const named = await setup(5);
    await named.click("[data-onb-copy]");
    await named.waitForFunction(() => document.querySelector("[data-onb-copy]")?.textContent === "Copied");
    expect(await calls(named, "copy_text")).toEqual([{ text: "Velmora Microphone" }]);

    const generic = await setup(5, { virtual_audio_status: { ...VMIC, micLabel: "Virtual Source" } });
    await generic.waitForSelector("[data-onb-generic]");
    expect(await generic.$("[data-onb-copy]")).toBeNull();
  });

  it("asks before signing out, with the button that signs out in the danger colour, hovered or not", async () => {
    // The demo back end's user, as a sign-in stored it.
    const signedIn = `window.__stub.answers.kv_get = ({ key }) =>
      key === "mock-user" ? JSON.stringify({ id: "u1", email: "ana@example.com" }) : null;`;
    const page = await setup(1, {}, "en-US", signedIn);
    await page.click("[data-onb-account] button");
    const confirm = page.locator("[data-onb-account] button", { hasText: "Sign out" });
    // Once the colour's transitions have run: at rest, then under the pointer.
    const look = () =>
      confirm.evaluate(async (b) => {
        await Promise.all(b.getAnimations().map((a) => a.finished));
        const probe = document.createElement("span");
        probe.style.color = "var(--danger)";
        document.body.append(probe);
        const danger = getComputedStyle(probe).color;
        probe.remove();
        const s = getComputedStyle(b);
        return [s.color, s.backgroundColor].includes(danger) ? "danger" : `${s.color} on ${s.backgroundColor}`;
      });
    await page.mouse.move(0, 0);
    expect(await look()).toBe("danger");
    await confirm.hover();
    expect(await look()).toBe("danger");
  });

  it("fits the window in a long language and right to left", async () => {
    for (const locale of ["de-DE", "ar"]) {
      for (const step of [1, 2, 4, 5]) {
        const page = await setup(step, {}, locale);
        await page.waitForTimeout(300);
        // Nothing sticks out sideways; the frame's buttons stay on screen.
        const over = await page.evaluate(() => {
          const root = document.querySelector("[data-setup]")!;
          return [...root.querySelectorAll("*")]
            .filter((el) => {
              const r = el.getBoundingClientRect();
              return r.width > 0 && (r.left < -1 || r.right > innerWidth + 1);
            })
            .map((el) => el.outerHTML.slice(0, 80));
        });
        expect(over, `${locale} step ${step}`).toEqual([]);
        const skip = await page.locator("[data-onb-skip]").boundingBox();
        expect(skip!.y + skip!.height, `${locale} step ${step}`).toBeLessThanOrEqual(720);
      }
    }
  });
});
