// The settings window in Chromium with the stub bridge: chords recorded from
// real key presses, the update states, the device warnings, the virtual
// microphone's install failures, and the device poll resting while the window
// is hidden.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness, type StubConfig } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const US = "\u001f";
const LINUX_UA_DEVICES = {
  inputs: [
    { name: "Built-in Audio Analog Stereo", isDefault: true, isCable: false },
    { name: "Monitor of Built-in Audio Analog Stereo", isDefault: false, isCable: false },
  ],
  outputs: [{ name: "Built-in Audio Analog Stereo", isDefault: true, isCable: false }],
  loopbackSupported: true,
  defaultInput: "Built-in Audio Analog Stereo",
  defaultOutput: "Built-in Audio Analog Stereo",
  systemMic: "Built-in Audio Analog Stereo",
  systemPhones: "Built-in Audio Analog Stereo",
};

const APP_INFO = {
  version: "0.3.31",
  platform: "linux",
  systemLocale: "en-US",
  systemLang: "en",
  updateAuto: false,
  webUrl: "",
};

function stub(answers: Record<string, unknown>): StubConfig {
  return {
    label: "settings",
    answers: {
      app_info: APP_INFO,
      list_devices: LINUX_UA_DEVICES,
      ...answers,
    },
  };
}

async function openSettings(
  answers: Record<string, unknown>,
  before?: (p: Page) => Promise<void>,
  init?: string,
): Promise<Page> {
  h.errors.length = 0;
  const page = await h.open("settings.html", { stub: stub(answers), init, viewport: { width: 760, height: 900 } });
  if (before) await before(page);
  await page.waitForSelector("[data-settings-content]");
  return page;
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as any).__stub.calls.filter((x: any) => x.cmd === c).map((x: any) => x.args), cmd);

describe("the app language", () => {
  // A system locale that names no language (C, POSIX, C.UTF-8 reach the page as "C") leaves
  // the app's default language, which the system did not choose.
  it.each([
    ["en_US.UTF-8", "en", "English (US) · detected from Linux"],
    ["C", "c", "English (US) · the app's default"],
    ["POSIX", "posix", "English (US) · the app's default"],
  ])("with the system locale %s, says where its language comes from", async (systemLocale, systemLang, says) => {
    h.errors.length = 0;
    const config = stub({ get_settings: { uiLocale: "" } });
    Object.assign(config.answers!.app_info as object, { systemLocale, systemLang });
    const page = await h.open("settings.html", { stub: config, viewport: { width: 760, height: 900 } });
    const detail = page.locator("[data-ui-lang-detail=system]");
    await expect.poll(() => detail.textContent()).toBe(says);
    expect(h.errors).toEqual([]);
  });
});

describe("shortcut recorder", () => {
  it("stores the chord of real key presses, normalised, on the first release", async () => {
    const page = await openSettings({ get_settings: { activation: "ptt", pttKeys: [] } });
    const cases: { press: string[]; release: string; chord: string[] }[] = [
      { press: ["Control", "Alt"], release: "Alt", chord: ["Ctrl", "Alt"] },
      { press: ["Space", "Shift", "Control"], release: "Shift", chord: ["Ctrl", "Shift", "Space"] },
      // A key without a name adds nothing, but its release still finishes the chord.
      { press: ["Comma", "Control"], release: "Comma", chord: ["Ctrl"] },
      // Escape after another key is part of the chord.
      { press: ["Shift", "Escape"], release: "Escape", chord: ["Shift", "Esc"] },
      { press: ["Meta", "KeyZ", "Digit4"], release: "Digit4", chord: ["Win", "4", "Z"] },
      { press: ["Alt", "F5"], release: "F5", chord: ["Alt", "F5"] },
      // Without Num Lock the keypad's 7 is Home: the key's meaning names it before its place.
      { press: ["Numpad7", "Control", "Control"], release: "Control", chord: ["Ctrl", "Home"] },
    ];
    for (const c of cases) {
      await page.click("[data-shortcut-record]");
      await page.waitForSelector("[data-shortcut-record][aria-pressed=true]");
      for (const k of c.press) await page.keyboard.down(k);
      await page.keyboard.up(c.release);
      for (const k of c.press) if (k !== c.release) await page.keyboard.up(k);
      await page.waitForFunction(
        (want) =>
          (window as any).__stub.calls.some(
            (x: any) => x.cmd === "save_settings_patch" && JSON.stringify(x.args.patch.pttKeys) === want,
          ),
        JSON.stringify(c.chord),
      );
      expect((await page.textContent("[data-shortcut-keys]"))!.split("+")).toEqual(c.chord);
      expect(await page.getAttribute("[data-shortcut-record]", "aria-pressed")).toBe("false");
    }
    expect(await calls(page, "hide_settings")).toEqual([]);
    expect(h.errors).toEqual([]);
  });

  it("Escape as the first key cancels recording without hiding the window; otherwise Escape hides it", async () => {
    const page = await openSettings({ get_settings: { activation: "ptt", pttKeys: ["Ctrl", "Alt"] } });
    await page.click("[data-shortcut-record]");
    await page.waitForSelector("[data-shortcut-record][aria-pressed=true]");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-shortcut-record][aria-pressed=false]");
    expect(await calls(page, "hide_settings")).toEqual([]);
    expect(await page.textContent("[data-shortcut-keys]")).toBe("Ctrl+Alt");

    await page.click("[data-shortcut-clear]");
    await page.waitForFunction(() =>
      (window as any).__stub.calls.some(
        (x: any) =>
          x.cmd === "save_settings_patch" && Array.isArray(x.args.patch.pttKeys) && x.args.patch.pttKeys.length === 0,
      ),
    );
    expect(await page.textContent("[data-shortcut-keys]")).toBe("No shortcut recorded");

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => (window as any).__stub.calls.some((x: any) => x.cmd === "hide_settings"));
  });
});

describe("updates", () => {
  const V = { version: "0.4.0", currentVersion: "0.3.31", notes: "", date: "" };
  const detail = (page: Page) => page.locator("[data-update-detail]").textContent();

  it("walks through up to date, a failed check, an update found and an install refused while translating", async () => {
    const page = await openSettings({ get_settings: {}, update_check: null });
    expect(await page.locator("[data-update-detail]").count()).toBe(0);
    expect(await page.textContent("[data-version]")).toBe("0.3.31");

    await page.click("[data-update-check]");
    await page.waitForSelector("[data-update-detail]");
    expect(await detail(page)).toBe("You already have the latest version.");

    await page.evaluate(() => ((window as any).__stub.answers.update_check = { __error: "error sending request" }));
    await page.click("[data-update-check]");
    await page.waitForFunction(
      () => document.querySelector("[data-update-detail]")?.textContent === "Could not check for updates right now.",
    );

    await page.evaluate((v) => ((window as any).__stub.answers.update_check = v), V);
    await page.click("[data-update-check]");
    await page.waitForSelector("[data-update-now]");
    expect(await detail(page)).toBe("New version 0.4.0 available");
    expect(await page.textContent("[data-update-now]")).toBe("Update now");

    await page.evaluate(() => ((window as any).__stub.answers.update_install = { __error: "translation_on" }));
    await page.click("[data-update-now]");
    await page.waitForFunction(
      () => document.querySelector("[data-update-detail]")?.textContent === "Turn translation off to update.",
    );
    expect(await page.isEnabled("[data-update-now]")).toBe(true);

    await page.evaluate(() => ((window as any).__stub.answers.update_install = { __error: "HTTP 500" }));
    await page.click("[data-update-now]");
    await page.waitForFunction(
      () => document.querySelector("[data-update-detail]")?.textContent === "Could not check for updates right now.",
    );
    expect((await calls(page, "update_install")).length).toBe(2);
    expect(h.errors).toEqual([]);
  });

  it("shows the download's progress from the progress events while installing", async () => {
    const page = await openSettings({ get_settings: {}, update_check: V });
    await page.click("[data-update-check]");
    await page.waitForSelector("[data-update-now]");
    // The install's answer never comes (on success the application restarts).
    await page.evaluate(() => {
      const api = (window as any).__VELMORA__;
      (window as any).__VELMORA__ = {
        ...api,
        invoke: (c: string, a: unknown) => (c === "update_install" ? new Promise(() => {}) : api.invoke(c, a)),
      };
    });
    await page.click("[data-update-now]");
    await page.waitForFunction(
      () => document.querySelector("[data-update-detail]")?.textContent === "Downloading the update… 0%",
    );
    expect(await page.isDisabled("[data-update-now]")).toBe(true);
    const steps: [object, string][] = [
      [{ stage: "download", downloaded: 512, total: 1024 }, "Downloading the update… 50%"],
      [{ stage: "download", downloaded: 4096, total: null }, "Downloading the update… 0%"],
      [{ stage: "download", downloaded: 2048, total: 1024 }, "Downloading the update… 100%"],
      [{ stage: "install", downloaded: 0, total: null }, "Installing…"],
      [{ stage: "restart", downloaded: 0, total: null }, "Restarting…"],
    ];
    for (const [payload, text] of steps) {
      await page.evaluate((p) => (window as any).__stub.fire("vt://update-progress", p), payload);
      await page.waitForFunction((t) => document.querySelector("[data-update-detail]")?.textContent === t, text);
    }
    expect(h.errors).toEqual([]);
  });

  it("disables Update now while translating, with the reason as its tooltip", async () => {
    const page = await openSettings({ get_settings: {}, update_check: V, get_state: { status: "running" } });
    await page.click("[data-update-check]");
    await page.waitForSelector("[data-update-now]");
    expect(await page.isDisabled("[data-update-now]")).toBe(true);
    expect(await page.getAttribute("[data-update-now]", "title")).toBe("Turn translation off to update.");
  });
});

describe("audio panel", () => {
  it("shows each device warning in words", async () => {
    const page = await openSettings({
      get_settings: {},
      check_devices: [
        `warn.mic${US}Device or resource busy`,
        `warn.cableNotCable${US}Built-in Audio`,
        "warn.pttNoKeys" + US,
        "raw text",
      ],
    });
    await page.waitForSelector("[data-warnings] li");
    expect(await page.locator("[data-warnings] li").allTextContents()).toEqual([
      "Microphone: Device or resource busy",
      "The translated voice output is not the virtual microphone (Built-in Audio); your call app will not hear it.",
      "Push-to-talk without a shortcut: record one in Shortcut.",
      "raw text",
    ]);
  });

  it("explains a failed virtual-microphone install and says Installed once the device list holds it", async () => {
    const page = await openSettings({ get_settings: {}, install_vbcable: { __error: `denied${US}REF-9` } });
    const detail = () => page.textContent("[data-vmic-detail]");
    await page.waitForSelector("[data-vmic-install]");
    expect(await detail()).toBe("Velmora Drivers not installed · your call app will not hear the translation");
    expect(await page.getAttribute("[data-vmic-install]", "title")).toBe(
      "Creates the Velmora Microphone in your sound system (PipeWire or PulseAudio). Nothing to download.",
    );

    const cases: [unknown, string][] = [
      [{ __error: `denied${US}REF-9` }, "Windows did not allow the driver. Try again and click Yes. · REF-9"],
      [{ __error: "cancelled" }, "The installation window was closed before it finished."],
      [{ __error: "pactl exited with 1" }, "Could not install: pactl exited with 1"],
      [false, "Could not install: the driver did not show up"],
    ];
    for (const [answer, text] of cases) {
      await page.evaluate((a) => ((window as any).__stub.answers.install_vbcable = a), answer as never);
      await page.click("[data-vmic-install]");
      await page.waitForFunction((t) => document.querySelector("[data-vmic-detail]")?.textContent === t, text);
    }

    // The device appears in the list when the install runs (not before: the
    // 2 s device poll would otherwise replace the button before the click).
    await page.evaluate(() => {
      const s = (window as any).__stub;
      s.answers.install_vbcable = () => {
        s.answers.list_devices = {
          ...s.answers.list_devices,
          inputs: [{ name: "Velmora Microphone", isDefault: false, isCable: true }, ...s.answers.list_devices.inputs],
        };
        return true;
      };
    });
    await page.click("[data-vmic-install]");
    await page.waitForSelector("[data-vmic-installed]");
    expect(await page.textContent("[data-vmic-installed]")).toBe("Installed");
  });

  it("offers the headphones loopback and real inputs for the call on Linux, never an output's loopback", async () => {
    const page = await openSettings({ get_settings: { callCapture: "" } });
    const values = await page
      .locator("[data-call-capture] option")
      .evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value));
    const ua = await page.evaluate(() => navigator.userAgent);
    expect(ua).toMatch(/Linux/);
    expect(values).toEqual(["", "Built-in Audio Analog Stereo", "Monitor of Built-in Audio Analog Stereo"]);
  });

  it("asks for the device list when shown and on each device change, hidden or not, never on a timer", async () => {
    const page = await openSettings({ get_settings: {} }, async (p) => {
      // Timers are under the test's control from the page's start.
      await p.clock.install();
      await p.reload();
    });
    const count = async () => (await calls(page, "list_devices")).length;
    const fireDevices = () =>
      page.evaluate(() =>
        (window as any).__stub.fire("vt://devices", {
          connected: true,
          sinks: [],
          sources: [],
          defaultSink: "",
          defaultSource: "",
          virtualMic: false,
        }),
      );
    await page.waitForFunction(() => (window as any).__stub.calls.some((x: any) => x.cmd === "list_devices"));
    await page.clock.runFor(60_000);
    const shown = await count();
    expect(shown).toBe(1);
    await fireDevices();
    await page.clock.runFor(1000);
    expect(await count()).toBe(shown + 1);

    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    const hiddenAt = await count();
    // A window hidden still hears of changes (a page loaded hidden is not always
    // told when its window shows), while the microphone's status poll rests.
    await fireDevices();
    await page.clock.runFor(20_000);
    expect(await count()).toBe(hiddenAt + 1);
    expect((await calls(page, "virtual_audio_status")).length).toBeGreaterThan(0);
    const vmicHidden = (await calls(page, "virtual_audio_status")).length;
    await page.clock.runFor(20_000);
    expect((await calls(page, "virtual_audio_status")).length).toBe(vmicHidden);
    expect(await count()).toBe(hiddenAt + 1);

    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.clock.runFor(10_000);
    expect((await calls(page, "virtual_audio_status")).length).toBeGreaterThan(vmicHidden);
    expect(await count()).toBe(hiddenAt + 1);
  });
});

// The demo back end's user, as a sign-in stored it (an answer that is a function goes in by script).
const signedIn = `window.__stub.answers.kv_get = ({ key }) =>
  key === "mock-user" ? JSON.stringify({ id: "u1", email: "ana@example.com", accessToken: "tok-1" }) : null;`;
/** The last settings patch that set `key`, once the store has saved it. */
const patched = async (page: Page, key: string) => {
  await page.waitForFunction(
    (k) => (window as any).__stub.calls.some((c: any) => c.cmd === "save_settings_patch" && k in c.args.patch),
    key,
  );
  const all = (await calls(page, "save_settings_patch")).filter((a: any) => key in a.patch);
  return (all.at(-1) as any).patch[key];
};

describe("sections", () => {
  it("signs out only with the second, red button, and puts the application in the signed-out phase", async () => {
    const page = await openSettings({ get_settings: {} }, undefined, signedIn);
    await page.waitForSelector("[data-account-row]");
    await page.click("[data-sign-out]");
    await page.getByText("Sign out of this account on this computer?").waitFor();
    expect(await page.$("[data-account-row]")).not.toBeNull();
    expect(await calls(page, "kv_remove")).toEqual([]);
    await page.click("[data-sign-out-confirm]");
    await page.getByText("You are not signed in").waitFor();
    expect(await calls(page, "kv_remove")).toContainEqual({ key: "mock-user" });
    // The windows leave the account at once, without waiting for the sign-in window's page.
    expect(await calls(page, "set_app_phase")).toContainEqual({ phase: "login" });
  });

  it("shows a stored island size that is none of the three as no choice, and stores the one picked", async () => {
    const page = await openSettings({ get_settings: { barScale: 1.2 } });
    const size = page.getByRole("radiogroup", { name: "Size" });
    await size.waitFor();
    expect(await size.locator("[role=radio][aria-checked=true]").count()).toBe(0);
    await size.getByRole("radio", { name: "Large" }).click();
    expect(await patched(page, "barScale")).toBe(1.15);
  });

  it("general: the reminder's default, Redo and Finish, the tutorial, and the web page signed out and in", async () => {
    // The web page is offered by a build with the web application's address (./siteAddresses.test.ts: without).
    const app_info = { ...APP_INFO, webUrl: "https://web.test" };
    const page = await openSettings({ get_settings: { onboardingDone: true }, app_info });
    const reminder = page.locator("[data-meeting-reminder] select, select[data-meeting-reminder]").first();
    await reminder.waitFor();
    expect(await reminder.evaluate((s: HTMLSelectElement) => s.selectedOptions[0]!.textContent)).toBe("5 min before");

    await page.click("[data-setup-redo=redo]");
    expect(await patched(page, "onboardingDone")).toBe(false);
    await page.evaluate(() =>
      (window as any).__stub.fire("vt://settings", { onboardingSkipped: true, onboardingDone: true }),
    );
    await page.waitForSelector("[data-setup-redo=finish]");
    expect(await page.textContent("[data-setup-redo]")).toBe("Finish");
    const before = (await calls(page, "save_settings_patch")).length;
    await page.click("[data-setup-redo=finish]");
    await page.waitForFunction(
      (n) => (window as any).__stub.calls.filter((c: any) => c.cmd === "save_settings_patch").length > n,
      before,
    );
    expect((await calls(page, "save_settings_patch")).at(-1)).toMatchObject({ patch: { onboardingDone: false } });

    await page.click("[data-tour-open]");
    await page.waitForFunction(() => (window as any).__stub.calls.some((c: any) => c.cmd === "show_island"));
    expect(await page.evaluate(() => localStorage.getItem("vt-island-pop"))).toMatch(/^tour:\d+$/);

    const open = page.getByRole("button", { name: "Open", exact: true });
    await open.click();
    await page.waitForFunction(() => (window as any).__stub.calls.some((c: any) => c.cmd === "open_web"));
    expect(await calls(page, "open_web")).toEqual([{ path: "" }]);
    expect(await calls(page, "open_url")).toEqual([]);

    // Signed in, the page opens through the hand-off address.
    const inPage = await openSettings({ get_settings: {}, app_info }, undefined, signedIn);
    await inPage.waitForSelector("[data-account-row]");
    await inPage.getByRole("button", { name: "Open", exact: true }).click();
    await inPage.waitForFunction(() => (window as any).__stub.calls.some((c: any) => c.cmd === "open_url"));
    const url = ((await calls(inPage, "open_url")) as { url: string }[])[0]!.url;
    expect(url).toMatch(/^https:\/\/[^/]+\/$/);
    expect(await calls(inPage, "open_web")).toEqual([]);
  });

  it("audio diagnostics: the test gate, and the connections in use while translating", async () => {
    const page = await openSettings({ get_settings: {}, get_state: { status: "idle" } });
    await page.locator("[data-advanced] > button").click();
    const gate = page.getByRole("switch", { name: "Mute the mic while the voice plays (test)" });
    await gate.click();
    expect(await patched(page, "micGate")).toBe(true);
    await page.getByText("Diagnostics", { exact: true }).click();
    expect(await page.textContent("[data-wiring]")).toBe("Turn translation on to see the connections in use.");
    await page.evaluate((us) => {
      const s = {
        status: "running",
        wiring: [`wire.mic${us}USB Mic${us}wire.followsDefault`, `wire.cable${us}Velmora Microphone`, "raw line"],
      };
      (window as any).__stub.answers.get_state = s;
      (window as any).__stub.fire("vt://state", s);
    }, US);
    await page.waitForFunction(() => document.querySelector("[data-wiring]")?.textContent?.startsWith("Microphone"));
    expect((await page.textContent("[data-wiring]"))!.split("\n")).toEqual([
      "Microphone: USB Mic [follows the default]",
      "Translated voice → Velmora Microphone",
      "raw line",
    ]);
  });

  it("the virtual microphone's card: a command to copy without Create now, a refused creation in words, none when ready", async () => {
    const linux = {
      platform: "linux",
      micReady: false,
      tools: false,
      server: null,
      micLabel: "",
      problem: "tools",
      fixCommand: "sudo apt install pulseaudio-utils",
    };
    const page = await openSettings({
      get_settings: {},
      virtual_audio_status: linux,
      install_vbcable: { __error: `denied${US}REF-1` },
    });
    await page.waitForSelector("[data-vmic-problem=tools]");
    expect(await page.textContent("[data-vmic-card]")).toContain("sudo apt install pulseaudio-utils");
    expect(await page.$("[data-vmic-create]")).toBeNull();

    await page.evaluate((s) => ((window as any).__stub.answers.virtual_audio_status = s), {
      ...linux,
      tools: true,
      server: { kind: "pipewire", version: "1.0.5" },
      problem: "create_failed",
      fixCommand: "",
    });
    await page.waitForSelector("[data-vmic-create]", { timeout: 20_000 });
    await page.click("[data-vmic-create]");
    await page.waitForSelector("[data-vmic-message]");
    expect(await page.textContent("[data-vmic-message]")).toBe(
      "Windows did not allow the driver. Try again and click Yes. · REF-1",
    );

    await page.evaluate((s) => ((window as any).__stub.answers.virtual_audio_status = s), {
      ...linux,
      micReady: true,
      tools: true,
      problem: "pulseaudio",
      fixCommand: "sudo apt install pipewire-pulse",
    });
    await page.waitForSelector("[data-vmic-card]", { state: "detached", timeout: 20_000 });
  });

  it("the engine's status: no connection and no sentence yet, then a lane that connected", async () => {
    const page = await openSettings({ get_settings: {}, get_state: { status: "idle" } });
    await page.waitForSelector("[data-engine-status]");
    expect(await page.textContent("[data-lane=out]")).toBe("no connection");
    expect(await page.textContent("[data-lane=in]")).toBe("no connection");
    for (const m of ["total", "stt", "mt", "tts"]) expect(await page.textContent(`[data-latency=${m}]`)).toBe("—");
    expect(await page.textContent("[data-engine-status]")).toContain("avg — · max — · 0 sentences");
    // A lane that never connected has no detail under its name.
    const laneRow = (lane: string) =>
      page.locator(`[data-lane=${lane}]`).evaluate((b) => b.parentElement!.parentElement!.textContent);
    expect(await laneRow("out")).toBe("What I sayno connection");
    await page.evaluate(() =>
      (window as any).__stub.fire("vt://session", {
        direction: "out",
        state: "ready",
        detail: "",
        src: "pt",
        dst: "en",
        voice: "Bia",
      }),
    );
    await page.waitForFunction(() => document.querySelector("[data-lane=out]")?.textContent === "connected");
    expect(await page.textContent("[data-engine-status]")).toContain("pt → en · Bia");
  });
});

describe("accessibility", () => {
  const axe = readFileSync(resolve(import.meta.dirname, "../../node_modules/axe-core/axe.min.js"), "utf8");
  async function violations(page: Page, rules: string[]): Promise<string[]> {
    await page.addScriptTag({ content: axe });
    return page.evaluate(async (values) => {
      const run = (window as any).axe.run as (d: Document, o: unknown) => Promise<any>;
      const r = await run(document, { runOnly: { type: "rule", values } });
      return r.violations.flatMap((v: any) => v.nodes.map((n: any) => `${v.id}: ${n.target.join(" ")}`));
    }, rules);
  }

  it("names every field by its row, and the headings go down one level at a time", async () => {
    const page = await openSettings({});
    await page.waitForSelector("[data-server-url]");
    expect(await violations(page, ["label", "heading-order", "page-has-heading-one", "select-name"])).toEqual([]);
    const address = page.getByRole("textbox", { name: "Server URL" });
    await expect(address.getAttribute("data-server-url")).resolves.toBe("");
  });

  it("says so when a change could not be saved", async () => {
    const page = await openSettings({ save_settings_patch: { __error: "disk full" } });
    await page.waitForSelector("[data-server-url]");
    await page.fill("[data-server-url]", "ws://127.0.0.1:9");
    await page.getByRole("alert").filter({ hasText: "could not be saved" }).waitFor();
    expect(await page.inputValue("[data-server-url]")).not.toBe("ws://127.0.0.1:9");
  });
});
