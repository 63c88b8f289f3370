import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LatencySmoother,
  activeDisclosures,
  aiDisclosures,
  aiLabel,
  aiLabelIsRtl,
  cameraActive,
  cameraDelayApplies,
  cameraDelayMs,
  cameraFeatures,
  cameraInUse,
  cameraLive,
  cameraPlatform,
  checkFrame,
  clampDelay,
  faceLive,
  modeAvailability,
  modeOf,
  repairCameraDelay,
  sampleCameraStatus,
  startPreviewPoll,
  testPattern,
  videoChoiceAvailability,
  type CameraState,
} from "../../../../src/features/camera/rules/camera";
import type { VcamStatus } from "../../../../src/platform/types";
import {
  avatarFaceBadge,
  cameraCard,
  cameraErrorKey,
  cameraSetupCommand,
  cameraSupportCode,
} from "../../../../src/features/camera/rules/card";

const status = (state: CameraState, change: Partial<VcamStatus> = {}): VcamStatus => ({
  ...sampleCameraStatus(state, "linux"),
  ...change,
});

describe("modes and disclosures", () => {
  it.each<[object, string[] | null]>([
    [{ video: "avatar", audio: "translated" }, ["avatar", "translation"]],
    [{ video: "lipsync", audio: "translated" }, ["translation"]],
    [{ video: "none", audio: "original" }, []],
    [{ video: "hologram", audio: "translated" }, null],
  ])("disclosures of %j", (mode, kinds) => {
    const d = aiDisclosures(mode);
    expect(d === null ? null : d.map((x) => x.kind)).toEqual(kinds);
  });

  it("the translation disclosure sits on the tile without video and follows its option", () => {
    expect(aiDisclosures({ video: "none", audio: "translated" })![0]).toEqual({
      kind: "translation",
      required: false,
      on: true,
      where: "tile",
    });
    expect(activeDisclosures({ video: "avatar", audio: "translated" }, { translation: false })).toEqual(["avatar"]);
  });

  it.each<[string, object, object, string]>([
    ["desktop", { video: "avatar", audio: "translated" }, { pcFace: false, pcOriginalVoice: true }, "soon"],
    ["desktop", { video: "avatar", audio: "translated" }, { pcFace: true, pcOriginalVoice: true }, "available"],
    ["desktop", { video: "camera", audio: "original" }, { pcFace: true, pcOriginalVoice: false }, "soon"],
    ["rooms", { video: "avatar", audio: "original" }, { roomsAvatar: true, roomsAvatarOriginal: false }, "soon"],
    ["rooms", { video: "avatar", audio: "translated" }, { roomsAvatar: true }, "available"],
    ["rooms", { video: "bad", audio: "translated" }, {}, "soon"],
  ])("%s %j %j → %s", (platform, mode, flags, want) => {
    expect(modeAvailability(platform, mode, flags)).toBe(want);
  });

  it("video choice availability refuses unknown kinds", () => {
    expect(videoChoiceAvailability("desktop", { video: "none", audio: "translated" }, "sparkles", {})).toBe("soon");
    expect(videoChoiceAvailability("desktop", { video: "none", audio: "translated" }, "camera", {})).toBe("available");
  });

  it("labels by the locale's language, falling back to English", () => {
    expect(aiLabel("avatar", "pt-BR")).toBe("Avatar gerado por IA");
    expect(aiLabel("translation", "zh_Hans")).toBe("AI 翻译");
    expect(aiLabel("translation", "sv")).toBe("AI translation");
    expect(aiLabelIsRtl("ar")).toBe(true);
    expect(aiLabelIsRtl("fr")).toBe(false);
  });
});

describe("camera delay", () => {
  const on = { enabled: true, auto: true, manualMs: 1500 };
  it.each<[number | null, object, number]>([
    [5000, on, 4000],
    [null, on, 1200],
    [800.4, on, 800],
    [900, { ...on, enabled: false }, 0],
    [900, { ...on, auto: false, manualMs: 2200 }, 2200],
  ])("measured %j with %j gives %i", (m, d, want) => {
    expect(cameraDelayMs(m, d as never)).toBe(want);
  });

  it.each<[unknown, object]>([
    [{ manualMs: "2500" }, { enabled: true, auto: true, manualMs: 2500 }],
    [{ enabled: 0 }, { enabled: true, auto: true, manualMs: 1500 }],
    [
      { enabled: false, auto: false, manualMs: 9000 },
      { enabled: false, auto: false, manualMs: 4000 },
    ],
    ["junk", { enabled: true, auto: true, manualMs: 1500 }],
    [{ manualMs: "abc" }, { enabled: true, auto: true, manualMs: 1500 }],
  ])("repairCameraDelay(%j)", (v, want) => {
    expect(repairCameraDelay(v)).toEqual(want);
  });

  it("clamps and applies", () => {
    expect(clampDelay("x")).toBe(0);
    expect(clampDelay(-5)).toBe(0);
    expect(cameraDelayApplies({ video: "lipsync", audio: "translated" }, on)).toBe(true);
    expect(cameraDelayApplies({ video: "avatar", audio: "translated" }, on)).toBe(false);
  });

  it("the latency smoother clamps each step before alpha and ignores outliers", () => {
    const s = new LatencySmoother();
    expect(s.value).toBeNull();
    s.add(1000);
    s.add(4000);
    expect(s.value).toBe(1300);
    s.add(50);
    s.add(Number.NaN);
    s.add(9000);
    expect(s.value).toBe(1300);
  });
});

describe("camera status", () => {
  it.each<[CameraState, string, string, boolean]>([
    ["live", "live", "none", true],
    ["busy", "warn", "turnOff", true],
    ["privacy", "err", "privacy", true],
    ["needsApproval", "warn", "approval", false],
    ["notInstalled", "off", "install", false],
  ])("card of %s", (state, tone, action, canToggle) => {
    expect(cameraCard(status(state), "linux")).toMatchObject({ tone, action, canToggle, badge: `cam.state.${state}` });
  });

  it("unknown states read as off; the not-installed body follows the platform", () => {
    expect(cameraCard({ state: "weird", backend: "v4l2" }, "linux")).toEqual({
      tone: "off",
      badge: "cam.state.off",
      head: "cam.head.off",
      body: "cam.body.off",
      action: "none",
      canToggle: true,
    });
    expect(cameraCard({ state: "notInstalled", backend: "v4l2" }, "").body).toBe("cam.body.notInstalled.linux");
    expect(cameraCard({ state: "notInstalled", backend: "none" }, "Darwin").body).toBe("cam.body.notInstalled.mac");
    expect(cameraCard({ state: "notInstalled", backend: "mf" }, "linux").body).toBe("cam.body.notInstalled");
  });

  it.each<[string, string, string]>([
    ["dshow", "linux", "windows"],
    ["macos", "", "macos"],
    ["none", "macOS 14", "macos"],
    ["none", "x86_64-linux-gnu", "linux"],
    ["none", "freebsd", "windows"],
  ])("platform of backend %s and text %s", (backend, platform, want) => {
    expect(cameraPlatform({ backend }, platform)).toBe(want);
  });

  it("error keys, setup command and support code", () => {
    const missing = status("notInstalled", {
      error: { code: "missing", support: " V-VC01 " },
      setupCommand: "  sudo apt install x ",
    });
    expect(cameraErrorKey(missing, "linux")).toBe("cam.err.missing.linux");
    expect(cameraErrorKey({ ...missing, backend: "mf" }, "windows")).toBe("cam.err.missing");
    expect(cameraErrorKey(status("live"), "linux")).toBeNull();
    expect(cameraSetupCommand(missing, "linux")).toBe("sudo apt install x");
    expect(cameraSetupCommand({ ...missing, setupCommand: " " }, "linux")).toBeNull();
    expect(cameraSetupCommand(status("error"), "linux")).toBeNull();
    expect(cameraSupportCode(missing)).toBe("V-VC01");
    expect(cameraSupportCode({ error: { code: "x", support: "V-vc01" } })).toBeNull();
    expect(cameraSupportCode({ error: { code: "x", support: "V-VC0001" } })).toBeNull();
  });

  it("activity predicates", () => {
    expect([cameraActive, cameraInUse, cameraLive].map((f) => f(status("starting")))).toEqual([true, true, false]);
    expect([cameraActive, cameraInUse, cameraLive].map((f) => f(status("off")))).toEqual([false, false, false]);
    expect(cameraLive(status("busy"))).toBe(true);
  });

  it("features, kinds and the face", () => {
    const bank = status("live", { source: "bank_avatar", bankReady: true, face: "live" });
    expect(cameraFeatures(bank)).toEqual({ pcFace: true, pcOriginalVoice: true });
    expect(cameraFeatures(status("live", { source: "own_avatar" }))).toEqual({ pcFace: false, pcOriginalVoice: true });
    expect(modeOf(bank, false)).toEqual({ video: "avatar", audio: "original" });
    expect(modeOf(status("off"), true)).toEqual({ video: "none", audio: "translated" });
    expect(faceLive(bank)).toBe(true);
    expect(avatarFaceBadge(bank)).toEqual({ key: "cam.avatar.live", tone: "live" });
    expect(avatarFaceBadge({ ...bank, faceVideo: "fallback" })).toEqual({ key: "cam.avatar.still", tone: "warn" });
    expect(avatarFaceBadge({ ...bank, face: "error" })).toEqual({ key: "cam.avatar.still", tone: "warn" });
    expect(avatarFaceBadge({ ...bank, bankReady: false })).toBeNull();
  });

  it("sample statuses for previews", () => {
    expect(sampleCameraStatus("error", "windows")).toMatchObject({
      backend: "mf",
      enabled: true,
      error: { code: "failed", support: "V-VC05" },
      setupCommand: null,
    });
    expect(sampleCameraStatus("notInstalled", "linux")).toMatchObject({
      installed: false,
      enabled: false,
      setupCommand: "sudo apt install v4l2loopback-dkms",
    });
  });
});

describe("preview frames", () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, unknown, boolean]>([
    ["exact bytes", new Uint8Array(230_400), true],
    ["one byte short", new Uint8Array(230_399), false],
    ["an array buffer", new ArrayBuffer(230_400), true],
    ["a typed view", new Uint16Array(115_200), true],
    ["a list of numbers", new Array(230_400).fill(1), true],
    ["a text", "x".repeat(230_400), false],
  ])("checkFrame of %s", (_n, data, ok) => {
    expect(checkFrame(data) !== null).toBe(ok);
  });

  it("the test pattern moves one step every 40 ms", () => {
    const a = testPattern(0, 4, 2);
    expect(Array.from(a.slice(0, 4))).toEqual([30, 34, 90, 255]);
    const b = testPattern(40, 4, 2);
    expect(b[0]).toBe(40);
  });

  it("polls, draws a missing frame once, slows after a failure and stops", async () => {
    vi.useFakeTimers();
    const answers: (() => Promise<unknown>)[] = [
      () => Promise.resolve(new Uint8Array(230_400)),
      () => Promise.resolve(new Uint8Array(3)),
      () => Promise.resolve(new Uint8Array(3)),
      () => Promise.reject("boom"),
      () => Promise.resolve(new Uint8Array(230_400)),
    ];
    const drawn: string[] = [];
    let calls = 0;
    const stop = startPreviewPoll({
      fetch: () => answers[Math.min(calls++, answers.length - 1)]!(),
      draw: (f) => drawn.push(f ? "frame" : "none"),
    });
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toBe(4);
    expect(drawn).toEqual(["frame", "none"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(drawn).toEqual(["frame", "none", "frame"]);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(5);
  });

  it("does not fetch while hidden", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const stop = startPreviewPoll({
      fetch: async () => {
        calls++;
        return null;
      },
      draw: () => {},
      isHidden: () => true,
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(0);
    stop();
  });
});
