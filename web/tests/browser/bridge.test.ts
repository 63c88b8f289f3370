// The bridge as a page uses it, in Chromium with the stub bridge: the exact
// argument objects, binary answers, failures, and a page outside the application.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
let page: Page;

beforeAll(async () => {
  await h.start();
  page = await h.open("tests/gallery/lab.html", {
    stub: {
      answers: {
        calib_wav: { __bytes: 44 + 4800 },
        set_mic_muted: { __error: "not_running" },
      },
    },
  });
  await page.waitForFunction(() => "__lab" in window);
});
afterAll(() => h.stop());

/** Runs one bridge call by its expression and returns what the stub received. */
async function sent(expr: string): Promise<unknown> {
  return page.evaluate(async (expr) => {
    const w = window as unknown as { __stub: { calls: unknown[] }; __lab: Record<string, unknown> };
    w.__stub.calls.length = 0;
    const { NativeBridge, VcamBridge } = w.__lab;
    await new Function("NativeBridge", "VcamBridge", `return ${expr}`)(NativeBridge, VcamBridge);
    return w.__stub.calls;
  }, expr);
}

describe("argument objects", () => {
  it.each([
    ['NativeBridge.openWindow("agenda")', "open_window", { kind: "agenda", params: null }],
    ['NativeBridge.openWindow("agenda", { room: "r1" })', "open_window", { kind: "agenda", params: { room: "r1" } }],
    ["NativeBridge.openWeb()", "open_web", { path: null }],
    ['NativeBridge.openWeb("account")', "open_web", { path: "account" }],
    ['NativeBridge.notifications("clear")', "notifications_update", { op: "clear", item: null, id: null }],
    [
      'NativeBridge.notifications("read", undefined, "n1")',
      "notifications_update",
      { op: "read", item: null, id: "n1" },
    ],
    [
      "NativeBridge.setOriginalMode(true)",
      "set_original_mode",
      { hearOriginal: true, originalBed: null, originalBedLevel: null },
    ],
    [
      "NativeBridge.setOriginalMode(false, true, 0.3)",
      "set_original_mode",
      { hearOriginal: false, originalBed: true, originalBedLevel: 0.3 },
    ],
    ["NativeBridge.calibStart()", "calib_start", { holdMic: false }],
    ["NativeBridge.calibStart(true)", "calib_start", { holdMic: true }],
    ["NativeBridge.setCallDuck(null)", "set_call_duck", { key: null }],
    ["NativeBridge.setTrayRoom(null)", "set_tray_room", { name: null }],
    ['NativeBridge.setTrayRoom("Daily")', "set_tray_room", { name: "Daily" }],
    ["NativeBridge.setAgentView(true, 30, null)", "set_agent_view", { enabled: true, everyS: 30, callKey: null }],
    ["NativeBridge.micTestEcho('', '')", "mic_test_echo", { input: "", output: "" }],
    ["NativeBridge.setBarSize(190, 101)", "set_bar_size", { width: 190, height: 101 }],
    [
      "NativeBridge.setBarHitRects([{ x: 1, y: 2, w: 3, h: 4 }])",
      "set_bar_hit_rects",
      { rects: [{ x: 1, y: 2, w: 3, h: 4 }] },
    ],
    ["NativeBridge.kvSet('k', 'v')", "kv_set", { key: "k", value: "v" }],
    ["NativeBridge.appInfo()", "app_info", {}],
    ["NativeBridge.start()", "start_translation", {}],
    ["VcamBridge.setDelay(-3.6)", "vcam_set_delay", { ms: 0 }],
    ["VcamBridge.setDelay(1499.5)", "vcam_set_delay", { ms: 1500 }],
    ["VcamBridge.setDelay(250.4)", "vcam_set_delay", { ms: 250 }],
    [
      'VcamBridge.loadBankAvatar("p07", "a2", "https://x/p.mjpg", 1000)',
      "vcam_load_bank_avatar",
      { avatarId: "p07", variation: "a2", url: "https://x/p.mjpg", bytes: 1000, fps: null },
    ],
    [
      'VcamBridge.loadBankAvatar("p07", "a2", "https://x/p.mjpg", 1000, 25)',
      "vcam_load_bank_avatar",
      { avatarId: "p07", variation: "a2", url: "https://x/p.mjpg", bytes: 1000, fps: 25 },
    ],
    ['VcamBridge.setSource("own_avatar")', "vcam_set_source", { source: "own_avatar" }],
    ["VcamBridge.setOverlay(null, 0, 0)", "vcam_set_overlay", { rgba: null, width: 0, height: 0 }],
  ])("%s sends %s %j", async (expr, cmd, args) => {
    const calls = await sent(expr);
    expect(calls).toEqual([{ cmd, args }]);
    // Keys arrive in the order the table gives them.
    expect(Object.keys((calls as { args: object }[])[0]!.args)).toEqual(Object.keys(args));
  });

  it("toast is a broadcast, not a command", async () => {
    const r = await page.evaluate(async () => {
      const w = window as unknown as {
        __stub: { calls: unknown[]; emitted: unknown[] };
        __lab: { NativeBridge: { toast(t: string): Promise<unknown> } };
      };
      w.__stub.calls.length = 0;
      w.__stub.emitted.length = 0;
      await w.__lab.NativeBridge.toast("link-copied");
      return { calls: w.__stub.calls, emitted: w.__stub.emitted };
    });
    expect(r).toEqual({ calls: [], emitted: [{ event: "vt://toast", payload: "link-copied" }] });
  });
});

describe("answers", () => {
  async function preview(len: number | null): Promise<number | null> {
    return page.evaluate(async (len) => {
      const w = window as unknown as {
        __stub: { answers: Record<string, unknown> };
        __lab: { VcamBridge: { preview(): Promise<Uint8Array | null> } };
      };
      w.__stub.answers.vcam_preview = len === null ? null : { __bytes: len };
      const f = await w.__lab.VcamBridge.preview();
      return f === null ? null : f.length;
    }, len);
  }

  it.each([
    [230_400, 230_400],
    [230_399, null],
    [0, null],
    [460_800, null],
    [null, null],
  ])("a camera preview of %j bytes gives %j", async (len, want) => {
    expect(await preview(len)).toBe(want);
  });

  it("the calibration recording arrives as bytes and becomes a WAV file", async () => {
    const r = await page.evaluate(async () => {
      const w = window as unknown as {
        __lab: { NativeBridge: { calibWav(): Promise<Uint8Array> }; wavFile(b: Uint8Array): File };
      };
      const bytes = await w.__lab.NativeBridge.calibWav();
      const file = w.__lab.wavFile(bytes);
      return { isBytes: bytes instanceof Uint8Array, length: bytes.length, type: file.type, size: file.size };
    });
    expect(r).toEqual({ isBytes: true, length: 4844, type: "audio/wav", size: 4844 });
  });

  it("a failing command rejects with its text unchanged", async () => {
    const r = await page.evaluate(async () => {
      const w = window as unknown as { __lab: { NativeBridge: { setMicMuted(m: boolean): Promise<unknown> } } };
      try {
        await w.__lab.NativeBridge.setMicMuted(true);
        return "resolved";
      } catch (e) {
        return { type: typeof e, text: String(e) };
      }
    });
    expect(r).toEqual({ type: "string", text: "not_running" });
  });
});

describe("events", () => {
  it("payloads reach the handlers in the shapes the views read, and unsubscribing stops them", async () => {
    const got = await page.evaluate(async () => {
      const w = window as unknown as {
        __stub: { fire(e: string, p: unknown): void };
        __lab: { NativeEvents: Record<string, (h: (...a: unknown[]) => void) => Promise<() => void>> };
      };
      const E = w.__lab.NativeEvents;
      const out: unknown[] = [];
      const un = await Promise.all([
        E.onMicReopened!((d) => out.push(["mic", d])),
        E.onPanelOpen!((p) => out.push(["panel", p])),
        E.onAlert!((t) => out.push(["alert", t])),
        E.onSettingsShown!((...a) => out.push(["shown", a.length])),
      ]);
      w.__stub.fire("vt://mic-reopened", {});
      w.__stub.fire("vt://mic-reopened", { device: "USB" });
      w.__stub.fire("vt://panel-open", null);
      w.__stub.fire("vt://panel-open", { kind: "call", mode: "join" });
      w.__stub.fire("vt://alert", null);
      w.__stub.fire("vt://settings-shown", { ignored: true });
      for (const u of un) u();
      w.__stub.fire("vt://alert", "after");
      return out;
    });
    expect(got).toEqual([
      ["mic", ""],
      ["mic", "USB"],
      ["panel", {}],
      ["panel", { kind: "call", mode: "join" }],
      ["alert", null],
      ["shown", 0],
    ]);
  });
});

describe("outside the application", () => {
  it("calls nothing and subscribes to nothing", async () => {
    const outside = await h.open("tests/gallery/lab.html", { stub: { inShell: false } });
    await outside.waitForFunction(() => "__lab" in window);
    const r = await outside.evaluate(async () => {
      const w = window as unknown as {
        __VELMORA__?: unknown;
        __lab: {
          inShell: boolean;
          NativeBridge: { appInfo(): Promise<unknown> };
          NativeEvents: { onState(h: () => void): Promise<() => void> };
          ShellWindow: { startDragging(): Promise<void>; currentMonitor(): Promise<unknown> };
        };
      };
      const failed = await w.__lab.NativeBridge.appInfo().then(
        () => "answered",
        (e) => String(e),
      );
      const unlisten = await w.__lab.NativeEvents.onState(() => {});
      await w.__lab.ShellWindow.startDragging();
      return {
        inShell: w.__lab.inShell,
        bridge: "__VELMORA__" in window,
        failed,
        unlisten: typeof unlisten,
        monitor: await w.__lab.ShellWindow.currentMonitor(),
      };
    });
    expect(r).toEqual({ inShell: false, bridge: false, failed: "not_in_shell", unlisten: "function", monitor: null });
  });
});
