// The camera in the bar, in Chromium with the stub bridge: the preview draws a
// whole 320 x 180 frame and nothing else, the camera's errors and the
// installation's failures give their texts, the panel's controls send what
// they should, and the bar keeps the camera's delay and label strip current.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cameraStatus } from "./support/bar";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const shotDir = resolve(import.meta.dirname, "../../.test-dist/camera-shots");
mkdirSync(shotDir, { recursive: true });

type Stub = {
  answers: Record<string, unknown>;
  calls: { cmd?: string; args?: Record<string, unknown> }[];
  fire: (e: string, p: unknown) => void;
};

const baseAnswers = {
  get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", barCompact: "caption", captionMode: "island" },
  get_state: { status: "idle" },
  app_info: { version: "1.2.3", supabaseUrl: "", supabaseAnonKey: "", devView: "", webUrl: "" },
  vbcable_status: true,
  list_devices: { inputs: [], outputs: [], defaultInput: "Built-in Mic", systemMic: "Built-in Mic" },
  kv_get: null,
  vcam_list_cameras: [
    { id: "0", name: "Integrated Camera" },
    { id: "2", name: "USB Webcam" },
  ],
};

async function openBar(answers: Record<string, unknown>, opts: { locale?: string } = {}): Promise<Page> {
  h.errors.length = 0;
  const page = await h.open("index.html?signed=1&view=transcript", {
    stub: { label: "main", answers: { ...baseAnswers, ...answers } },
    viewport: { width: 900, height: 760 },
    locale: opts.locale,
  });
  await page.waitForSelector("[data-view-main]");
  return page;
}

const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null),
    cmd,
  );

const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __stub: Stub }).__stub.fire(e as string, p), [
    event,
    payload,
  ] as const);

async function openPanel(page: Page) {
  await page.click("[data-camera-open]");
  await page.waitForSelector("[data-camera-panel]");
}

describe("the preview", () => {
  it("draws a frame of exactly 230,400 bytes and nothing of any other length", async () => {
    const page = await openBar({ vcam_status: cameraStatus() });
    // Frames made in the page: a whole red frame, or one byte short of it.
    await page.evaluate(() => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      (window as unknown as { frameBytes: number }).frameBytes = 320 * 180 * 4 - 1;
      stub.answers.vcam_preview = () => {
        const n = (window as unknown as { frameBytes: number }).frameBytes;
        const b = new Uint8Array(n);
        for (let i = 0; i + 3 < n; i += 4) {
          b[i] = 220;
          b[i + 3] = 255;
        }
        return b;
      };
    });
    await openPanel(page);
    const preview = "[data-camera-panel] [data-camera-preview]";
    // The poll runs every 100 ms: several rounds of the short frame leave the preview empty.
    await page.waitForFunction(
      () => (window as unknown as { __stub: Stub }).__stub.calls.filter((c) => c.cmd === "vcam_preview").length >= 4,
    );
    expect(await page.getAttribute(preview, "data-camera-preview")).toBe("empty");
    expect(await page.isVisible(`${preview} canvas`)).toBe(false);
    expect(await page.textContent(preview)).toContain("No picture yet");

    await page.evaluate(() => ((window as unknown as { frameBytes: number }).frameBytes = 320 * 180 * 4));
    await page.waitForSelector(`${preview}[data-camera-preview="picture"]`);
    const pixel = await page.evaluate((sel) => {
      const c = document.querySelector<HTMLCanvasElement>(`${sel} canvas`)!;
      return Array.from(c.getContext("2d")!.getImageData(160, 90, 1, 1).data);
    }, preview);
    expect(pixel).toEqual([220, 0, 0, 255]);
    await page.screenshot({ path: join(shotDir, "panel-live.png") });

    // A frame of another length empties it again.
    await page.evaluate(() => ((window as unknown as { frameBytes: number }).frameBytes = 320 * 240 * 4));
    await page.waitForSelector(`${preview}[data-camera-preview="empty"]`);
    expect(h.errors).toEqual([]);
  });
});

describe("texts of the camera's state", () => {
  it("each error code gives its text and its support code; a failed operation its own", async () => {
    const page = await openBar({
      vcam_status: cameraStatus({ state: "error", error: { code: "inUse", support: "V-VC09" } }),
    });
    await openPanel(page);
    const line = "[data-camera-panel] [role=alert]";
    const cases: [Record<string, unknown>, string, string | null][] = [
      [
        { code: "inUse", support: "V-VC09" },
        "Another app is using the camera. Close that app and click Try again.",
        "code V-VC09",
      ],
      [{ code: "failed", support: "V-VC04" }, "Something went wrong turning on the camera.", "code V-VC04"],
      [
        { code: "noCamera", support: "V-VC08" },
        "The webcam didn't respond. Close other apps that are using it.",
        "code V-VC08",
      ],
      [{ code: "privacy", support: "V-VC05" }, "The system is blocking access to the camera.", "code V-VC05"],
      // Missing on Linux points at the set-up command; a support code that is no code is not shown.
      [
        { code: "missing", support: "bogus" },
        "The camera isn't installed on this computer yet. Run the command above and click the button again.",
        null,
      ],
    ];
    for (const [error, text, code] of cases) {
      await fire(page, "vcam-status", cameraStatus({ state: error.code === "noCamera" ? "noCamera" : "error", error }));
      await page.waitForFunction(
        ([sel, t]) => document.querySelector(sel as string)?.textContent?.startsWith(t as string),
        [line, text] as const,
      );
      const shown = await page.textContent(line);
      if (code) expect(shown).toBe(`${text}${code}`);
      else expect(shown).toBe(text);
    }
    // The state's action: "Try again" turns the camera on; its failure is told with the failure's own text.
    await fire(page, "vcam-status", cameraStatus({ state: "error", error: null }));
    await page.evaluate(
      () => ((window as unknown as { __stub: Stub }).__stub.answers.vcam_set_enabled = { __error: "boom" }),
    );
    await page.click('[data-camera-action="retry"]');
    await page.waitForFunction(
      (sel) => document.querySelector(sel)?.textContent === "Something went wrong turning on the camera.",
      line,
    );
    expect(await calls(page, "vcam_set_enabled")).toEqual([{ enabled: true }]);
    await page.screenshot({ path: join(shotDir, "panel-error.png") });
  });

  it("installation failures say what went wrong; success leaves the set-up box", async () => {
    const notInstalled = cameraStatus({ installed: false, enabled: false, state: "notInstalled" });
    const page = await openBar({ vcam_status: notInstalled });
    await openPanel(page);
    // Not installed on Linux: the set-up box with the command to copy, no switch.
    expect(await page.isVisible("[data-camera-setup]")).toBe(true);
    expect(await page.isVisible("[data-camera-switch]")).toBe(false);
    expect(await page.textContent("[data-camera-setup]")).toContain("Optional");
    await page.click("[data-setup-command] button");
    await page.waitForFunction(() => document.querySelector("[data-setup-command] button")?.textContent === "Copied");
    expect(await calls(page, "copy_text")).toEqual([{ text: "sudo apt install v4l2loopback-dkms" }]);
    await page.screenshot({ path: join(shotDir, "panel-setup.png") });
    // The command the user is asked to run shows whole, on each distribution's form.
    for (const setupCommand of [
      "sudo apt install v4l2loopback-dkms",
      "sudo dnf install akmod-v4l2loopback",
      "sudo pacman -S v4l2loopback-dkms",
    ]) {
      await fire(page, "vcam-status", { ...notInstalled, setupCommand });
      const code = page.locator("[data-setup-command] code");
      await expect.poll(() => code.textContent()).toBe(setupCommand);
      expect(await code.evaluate((el) => `${el.textContent}: ${el.scrollWidth - el.clientWidth} px cut`)).toBe(
        `${setupCommand}: 0 px cut`,
      );
    }
    await fire(page, "vcam-status", notInstalled);

    const failures: [Record<string, unknown> | string, string][] = [
      [
        { code: "denied", support: "V-VC02" },
        "Permission wasn't given. Try again and confirm the system prompt.code V-VC02",
      ],
      [{ code: "unsupported", support: "V-VC06" }, "This computer can't use Velmora Camera.code V-VC06"],
      [
        { code: "missing", support: "V-VC01" },
        "The camera isn't installed on this computer yet. Run the command above and click the button again.code V-VC01",
      ],
      [{ code: "failed", support: "V-VC04" }, "Something went wrong turning on the camera.code V-VC04"],
      // The command itself failing leaves the status as it was and says so.
      ["install task died", "Something went wrong turning on the camera."],
    ];
    for (const [error, text] of failures) {
      await page.evaluate(
        ([answer]) => ((window as unknown as { __stub: Stub }).__stub.answers.vcam_install = answer),
        [typeof error === "string" ? { __error: error } : { ...notInstalled, error }] as const,
      );
      // Start from a status without an error, as after the previous attempt was forgotten.
      await fire(page, "vcam-status", notInstalled);
      await page.click('[data-camera-action="install"]');
      await page.waitForFunction(
        ([t]) => document.querySelector("[data-camera-setup] [role=alert]")?.textContent === t,
        [text] as const,
      );
    }
    expect((await calls(page, "vcam_install")).length).toBe(failures.length);

    await page.evaluate(([s]) => ((window as unknown as { __stub: Stub }).__stub.answers.vcam_install = s), [
      cameraStatus({ state: "starting" }),
    ] as const);
    await page.click('[data-camera-action="install"]');
    await page.waitForSelector('[data-camera-panel="starting"] [data-camera-switch]');
    expect(await page.isVisible("[data-camera-setup]")).toBe(false);
    expect(h.errors).toEqual([]);
  });
});

describe("the panel's controls", () => {
  it("switch, webcam choice, label switch and the camera line send what they show", async () => {
    const page = await openBar({ vcam_status: cameraStatus(), get_state: { status: "running", passthrough: false } });
    // Answers that follow the request (functions do not travel in the stub's configuration).
    await page.evaluate((s) => {
      const answers = (window as unknown as { __stub: Stub }).__stub.answers;
      answers.vcam_set_enabled = (a: { enabled: boolean }) => ({
        ...s,
        enabled: a.enabled,
        state: a.enabled ? "starting" : "off",
      });
      answers.vcam_set_camera = (a: { id: string | null }) => ({ ...s, cameraId: a.id });
    }, cameraStatus());
    // The camera line shows while the camera is on and the panel is closed.
    await page.waitForSelector('[data-camera-line="live"]');
    expect(await page.textContent("[data-camera-line]")).toContain("Live · My face");
    await page.click('[data-camera-line] button[aria-label="Open Velmora Camera"]');
    await page.waitForSelector("[data-camera-panel]");
    expect(await page.isVisible("[data-camera-line]")).toBe(false);

    const select = "[data-camera-panel] select";
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} option`).length === 3, select);
    await page.selectOption(select, "2");
    await page.selectOption(select, "");
    expect(await calls(page, "vcam_set_camera")).toEqual([{ id: "2" }, { id: null }]);
    // The label line follows the label switch.
    expect(await page.getAttribute("[data-mode-badges]", "data-mode-badges")).toBe("translation");
    expect(await page.textContent("[data-mode-badges]")).toBe("The others see: AI translation");
    await page.click("[data-camera-badge-switch] [role=switch]");
    await page.waitForFunction(
      () => document.querySelector("[data-mode-badges]")?.textContent === "The others see no label.",
    );
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some(
        (c) =>
          c.cmd === "save_settings_patch" && (c.args as { patch?: { aiBadge?: boolean } })?.patch?.aiBadge === false,
      ),
    );
    await page.click("[data-camera-switch] [role=switch]");
    await page.waitForSelector('[data-camera-panel="off"]');
    expect(await calls(page, "vcam_set_enabled")).toEqual([{ enabled: false }]);
    expect(await page.textContent("[data-camera-panel] [data-camera-preview]")).toContain(
      "When it's off, the call sees your normal webcam.",
    );
    expect(h.errors).toEqual([]);
  });

  it("an empty webcam list offers the system default and a disabled 'No webcam'", async () => {
    const page = await openBar({ vcam_status: cameraStatus(), vcam_list_cameras: [] });
    await openPanel(page);
    const options = await page.$$eval("[data-camera-panel] select option", (os) =>
      os.map((o) => [o.textContent, (o as HTMLOptionElement).disabled]),
    );
    expect(options).toEqual([
      ["System default", false],
      ["No webcam", true],
    ]);
  });
});

describe("the bar's camera duties", () => {
  const sentence = (seq: number, ms: number) => ({
    direction: "out",
    event: { type: "sentence", seq, src: `s${seq}`, dst: `d${seq}`, latency: { total_ms: ms } },
  });

  it("keeps the camera's delay at the measured latency and sends only changes of 50 ms or more", async () => {
    const page = await openBar({
      vcam_status: cameraStatus(),
      get_state: { status: "running", passthrough: false },
      get_settings: { ...baseAnswers.get_settings, cameraDelay: { enabled: true, auto: true, manualMs: 1500 } },
    });
    // Before any measurement the automatic delay is 1200 ms.
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "vcam_set_delay"),
    );
    expect(await calls(page, "vcam_set_delay")).toEqual([{ ms: 1200 }]);
    const sent = async () => (await calls(page, "vcam_set_delay")).map((a) => (a as { ms: number }).ms);
    await fire(page, "vt://event", sentence(1, 1500)); // first sample: taken as it is
    await page.waitForFunction(
      () => (window as unknown as { __stub: Stub }).__stub.calls.filter((c) => c.cmd === "vcam_set_delay").length === 2,
    );
    await fire(page, "vt://event", sentence(2, 1600)); // 1530: less than 50 ms from 1500
    await fire(page, "vt://event", sentence(3, 50)); // outside 100..8000: ignored
    await fire(page, "vt://event", sentence(4, 9000)); // ignored
    await fire(page, "vt://event", {
      direction: "in",
      event: { type: "sentence", seq: 5, latency: { total_ms: 4000 } },
    });
    await fire(page, "vt://event", sentence(6, 1700)); // 1530 + 0.3 * 170 = 1581: 81 ms from 1500
    await page.waitForFunction(
      () => (window as unknown as { __stub: Stub }).__stub.calls.filter((c) => c.cmd === "vcam_set_delay").length === 3,
    );
    expect(await sent()).toEqual([1200, 1500, 1581]);
    // The settings' delay switch and manual value take effect at once, then
    // the original voice: the delay no longer applies and falls to 0.
    const settingsChanges: Record<string, unknown>[] = [
      { cameraDelay: { enabled: false, auto: true, manualMs: 1500 } },
      { cameraDelay: { enabled: true, auto: false, manualMs: 2500 } },
      { cameraDelay: { enabled: true, auto: false, manualMs: 2500 }, voiceMode: "original", translateOut: false },
    ];
    for (const [i, change] of settingsChanges.entries()) {
      await page.evaluate((c) => {
        const stub = (window as unknown as { __stub: Stub }).__stub;
        stub.fire("vt://settings", { ...(stub.answers.get_settings as object), ...c });
      }, change);
      await page.waitForFunction(
        (n) =>
          (window as unknown as { __stub: Stub }).__stub.calls.filter((c) => c.cmd === "vcam_set_delay").length === n,
        4 + i,
      );
    }
    expect(await sent()).toEqual([1200, 1500, 1581, 0, 2500, 0]);
  });

  it("lays the AI-translation label over the video while translating, and takes it off when it is switched off", async () => {
    const page = await openBar({
      vcam_status: cameraStatus(),
      get_state: { status: "running", passthrough: false },
      get_settings: { ...baseAnswers.get_settings, aiBadge: true, targetLang: "de" },
    });
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some(
        (c) => c.cmd === "vcam_set_overlay" && (c.args as { rgba: unknown }).rgba !== null,
      ),
    );
    const overlay = (await calls(page, "vcam_set_overlay")).at(-1) as { rgba: number[]; width: number; height: number };
    expect(overlay.height).toBe(44);
    expect(overlay.rgba.length).toBe(overlay.width * overlay.height * 4);
    // The pill is dark and translucent at its left end, the star white at (14 + 9, 22).
    const at = (x: number, y: number) =>
      overlay.rgba.slice((y * overlay.width + x) * 4, (y * overlay.width + x) * 4 + 4);
    expect(at(23, 22)).toEqual([255, 255, 255, 255]);
    expect(at(4, 22)[3]).toBe(Math.round(0.66 * 255));
    await page.evaluate(() => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      stub.fire("vt://settings", { ...(stub.answers.get_settings as object), aiBadge: false });
    });
    await page.waitForFunction(() => {
      const c = (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === "vcam_set_overlay");
      return c.length >= 2 && (c.at(-1)!.args as { rgba: unknown }).rgba === null;
    });
    expect((await calls(page, "vcam_set_overlay")).at(-1)).toEqual({ rgba: null, width: 0, height: 0 });
  });

  it("keeps the camera on the webcam: an avatar source is switched back and a loaded avatar unloaded", async () => {
    const page = await openBar({
      vcam_status: cameraStatus({ source: "bank_avatar", bankReady: true, bankAvatar: "bank-p07/a2" }),
    });
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "vcam_set_source"),
    );
    expect(await calls(page, "vcam_set_source")).toEqual([{ source: "camera" }]);
    expect(await calls(page, "vcam_clear_bank_avatar")).toEqual([{}]);
  });

  it("an avatar pick from the settings window opens the camera panel, which stays on the camera", async () => {
    const page = await openBar({ vcam_status: cameraStatus() });
    await page.evaluate(() => localStorage.setItem("vt-settings-focus", "avatar"));
    await fire(page, "vt://settings-panel", null);
    await page.waitForSelector("[data-camera-panel]");
    expect(await page.isVisible("[data-avatar-pick-view]")).toBe(false);
    expect(await page.evaluate(() => localStorage.getItem("vt-settings-focus"))).toBeNull();
  });
});

describe("the camera button", () => {
  it("is absent without camera support and shows a dot only while on and not live", async () => {
    const page = await openBar({ vcam_status: cameraStatus({ supported: false }) });
    await page.waitForTimeout(0);
    expect(await page.$("[data-camera-open]")).toBeNull();
    await fire(page, "vcam-status", cameraStatus({ state: "live" }));
    await page.waitForSelector("[data-camera-open]");
    expect(await page.$("[data-camera-open] [data-camera-dot]")).toBeNull();
    expect(await page.getAttribute("[data-camera-open]", "title")).toBe("Camera · on");
    await fire(page, "vcam-status", cameraStatus({ state: "starting" }));
    await page.waitForSelector('[data-camera-open] [data-camera-dot="info"]');
    await fire(page, "vcam-status", cameraStatus({ state: "error", enabled: false }));
    await page.waitForFunction(() => !document.querySelector("[data-camera-open] [data-camera-dot]"));
    expect(await page.getAttribute("[data-camera-open]", "title")).toBe("Velmora Camera");
  });
});

describe("the settings window's camera section", () => {
  async function openSettings(settings: Record<string, unknown>, vcam: unknown) {
    h.errors.length = 0;
    const page = await h.open("settings.html", {
      stub: {
        label: "settings",
        answers: { ...baseAnswers, get_settings: { uiLocale: "en-US", ...settings }, vcam_status: vcam },
      },
      viewport: { width: 760, height: 900 },
    });
    await page.waitForSelector("[data-settings-content]");
    return page;
  }

  it("shows once a status says the camera is supported, with the stored delay repaired", async () => {
    // A stored delay without its manual value, and no label setting.
    const page = await openSettings(
      { cameraDelay: { enabled: true, auto: false } },
      cameraStatus({ supported: false }),
    );
    await page.waitForTimeout(0);
    expect(await page.$("#vt-camera")).toBeNull();
    await fire(page, "vcam-status", cameraStatus());
    await page.waitForSelector("#vt-camera");
    expect(await page.getAttribute("[data-setting-ai-badge] [role=switch]", "aria-checked")).toBe("true");
    const slider = page.locator("#vt-camera input[type=range]");
    expect(await slider.inputValue()).toBe("1500");
    expect(await page.textContent("#vt-camera")).toContain("1.5 s");
    await slider.fill("0");
    await page.waitForFunction(() => document.querySelector("#vt-camera")?.textContent?.includes("0.0 s"));
    // Turning the delay off hides its mode; on again, the manual value is back.
    await page.click("[data-setting-camera-delay] [role=switch]");
    await page.waitForFunction(() => !document.querySelector("[data-setting-camera-delay-mode]"));
    await page.click("[data-setting-camera-delay] [role=switch]");
    await page.waitForSelector("[data-setting-camera-delay-mode]");
    expect(await slider.inputValue()).toBe("0");
    // Changes are saved after a short pause, so a slow page may save "off" on its
    // own before "on": wait for the save of the last state.
    await page.waitForFunction(() => {
      const saves = (window as unknown as { __stub: Stub }).__stub.calls.filter((c) => c.cmd === "save_settings_patch");
      const last = saves.at(-1)?.args as { patch?: { cameraDelay?: { enabled?: boolean } } } | undefined;
      return last?.patch?.cameraDelay?.enabled === true;
    });
    const patches = (await calls(page, "save_settings_patch")).map(
      (a) => (a as { patch: Record<string, unknown> }).patch,
    );
    expect(patches.at(-1)?.cameraDelay).toEqual({ enabled: true, auto: false, manualMs: 0 });
  });

  it("in German the delay reads with a decimal comma", async () => {
    const page = await openSettings(
      { uiLocale: "de", cameraDelay: { enabled: true, auto: false, manualMs: 2449 } },
      cameraStatus(),
    );
    await page.waitForSelector("#vt-camera");
    expect(await page.textContent("#vt-camera")).toContain("2,4 s");
  });
});

describe("the avatar catalogue's pictures", () => {
  it("the photos decode and the clips play in the browser engine", async () => {
    const page = await openBar({ vcam_status: cameraStatus() });
    const got = await page.evaluate(async () => {
      const out: Record<string, unknown> = {};
      for (const p of ["p01-a1", "p10-v2", "p23-a3"]) {
        const img = new Image();
        img.src = `/preview/avatar-catalog/${p}.jpg`;
        await img.decode();
        out[p] = [img.naturalWidth, img.naturalHeight];
      }
      for (const c of ["p07-a1-idle-aside", "p07-a2-talk-neutral"]) {
        const v = document.createElement("video");
        v.muted = true;
        v.src = `/preview/avatar-catalog/${c}.mp4`;
        out[c] = await new Promise((ok) => {
          v.onloadeddata = () => ok([v.videoWidth, v.videoHeight, Math.round(v.duration)]);
          v.onerror = () => ok(`error ${v.error?.code}`);
        });
      }
      return out;
    });
    expect(got).toEqual({
      "p01-a1": [400, 300],
      "p10-v2": [400, 300],
      "p23-a3": [400, 300],
      "p07-a1-idle-aside": [400, 300, 3],
      "p07-a2-talk-neutral": [400, 300, 3],
    });
  });
});
