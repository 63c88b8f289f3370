// The settings column's rules: chord names, update texts, device and wiring
// texts, install failures, call capture choices and latency summaries.
import { describe, expect, it } from "vitest";
import { chordKeyName, ChordRecorder, normalizeChord } from "../../../../src/features/preferences/sections/chord";
import { releaseText } from "../../../../src/features/preferences/sections/ShortcutSection";
import { formatDelaySeconds as delaySeconds } from "../../../../src/features/camera/delay";
import {
  aboutDetail,
  cardErrorText,
  IDLE_UPDATER,
  updateBarValue,
  updatePercent,
  updateProgressText,
} from "../../../../src/features/updates/updater";
import {
  callCaptureOptions,
  devicesInUse,
  isVirtualDevice,
  platformName,
  warningText,
  wiringText,
  DEMO_DEVICES,
} from "../../../../src/features/audio/rules/audio";
import { installFailureText, vmicRows } from "../../../../src/features/audio/rules/vmic";
import { latencySummary } from "../../../../src/features/engine/views/EngineStatusPanel";
import { applyLocale } from "../../../../src/platform/i18n/locale";
import type { UpdateProgress } from "../../../../src/platform/events";

const US = "\u001f";

describe("chord key names", () => {
  it.each([
    [{ key: "Control", code: "ControlLeft" }, "Ctrl"],
    [{ key: "AltGraph", code: "AltRight" }, "Alt"],
    [{ key: "Meta", code: "MetaLeft" }, "Win"],
    [{ key: "OS", code: "OSLeft" }, "Win"],
    [{ key: " ", code: "Space" }, "Space"],
    [{ key: "Escape", code: "Escape" }, "Esc"],
    [{ key: "ArrowLeft", code: "ArrowLeft" }, "Left"],
    [{ key: "PageDown", code: "PageDown" }, "PageDown"],
    // The physical key decides letters and digits, whatever the layout prints on it.
    [{ key: "a", code: "KeyQ" }, "Q"],
    [{ key: "&", code: "Digit1" }, "1"],
    [{ key: "F13", code: "F13" }, "F13"],
    [{ key: "F25", code: "F25" }, null],
    [{ key: "7", code: "Numpad7" }, "Kp7"],
    [{ key: ",", code: "Comma" }, null],
    [{ key: "Dead", code: "BracketLeft" }, null],
  ])("%j is %s", (e, name) => {
    expect(chordKeyName(e)).toBe(name);
  });

  it.each([
    [
      ["Alt", "Ctrl"],
      ["Ctrl", "Alt"],
    ],
    [
      ["Space", "Shift", "Ctrl"],
      ["Ctrl", "Shift", "Space"],
    ],
    [
      ["Win", "Shift", "Alt", "Ctrl"],
      ["Ctrl", "Alt", "Shift", "Win"],
    ],
    [
      ["Z", "Kp1", "F2", "Ctrl", "Ctrl"],
      ["Ctrl", "F2", "Kp1", "Z"],
    ],
    [[], []],
  ])("normalizes %j to %j", (names, chord) => {
    expect(normalizeChord(names)).toEqual(chord);
  });

  it("finishes on the first release once a named key was pressed", () => {
    const r = new ChordRecorder();
    r.keydown({ key: ",", code: "Comma" });
    expect(r.keyup()).toBeNull();
    r.keydown({ key: "Shift", code: "ShiftLeft" });
    r.keydown({ key: ",", code: "Comma" });
    r.keydown({ key: "Shift", code: "ShiftLeft" });
    expect(r.keyup({ key: ",", code: "Comma" })).toEqual(["Shift"]);
  });
});

describe("number texts follow the interface locale", () => {
  it.each([
    ["en-US", 0, "0 s", "0.0"],
    ["en-US", 800, "0.8 s", "0.8"],
    ["en-US", 3000, "3.0 s", "3.0"],
    ["pt-BR", 800, "0,8 s", "0,8"],
    ["pt-BR", 1549, "1,5 s", "1,5"],
  ])("%s: %i ms", (locale, ms, release, delay) => {
    applyLocale(locale);
    expect(releaseText(ms, locale)).toBe(release);
    expect(delaySeconds(ms, locale)).toBe(delay);
  });
});

describe("update texts", () => {
  const p = (stage: UpdateProgress["stage"], downloaded: number, total: number): UpdateProgress => ({
    stage,
    downloaded,
    total,
  });
  it.each([
    [p("download", 512, 1024), 50, "Downloading the update… 50%", 0.5],
    [p("download", 2048, 1024), 100, "Downloading the update… 100%", 1],
    [p("download", 100, 0), null, "Downloading the update… 0%", 0.08],
    [
      { stage: "download", downloaded: 5, total: null } as unknown as UpdateProgress,
      null,
      "Downloading the update… 0%",
      0.08,
    ],
    [null, null, "Downloading the update… 0%", 0.08],
    [p("install", 0, 0), null, "Installing…", 1],
    [p("restart", 0, 0), null, "Restarting…", 1],
  ])("progress %j", (progress, pct, text, bar) => {
    expect(updatePercent(progress)).toBe(pct);
    expect(updateProgressText({ installing: true, progress })).toBe(text);
    expect(updateBarValue(progress)).toBe(bar);
  });

  it("has no progress text while not installing", () => {
    expect(updateProgressText({ installing: false, progress: p("download", 1, 2) })).toBeNull();
  });

  const v = { version: "0.4.0", currentVersion: "0.3.31", notes: "", date: "" };
  it.each([
    [{}, null, null],
    [{ upToDate: true }, "You already have the latest version.", null],
    [{ available: v }, "New version 0.4.0 available", null],
    [
      { available: v, error: "network down" },
      "Could not check for updates right now.",
      "Could not update: network down",
    ],
    [{ available: v, error: "translation_on" }, "Turn translation off to update.", "Turn translation off to update."],
    [{ available: v, installing: true, progress: p("install", 0, 0), error: null }, "Installing…", null],
  ])("about and card lines of %j", (change, about, card) => {
    const s = { ...IDLE_UPDATER, ...change };
    expect(aboutDetail(s)).toBe(about);
    expect(cardErrorText(s.error)).toBe(card);
  });
});

describe("device texts", () => {
  it.each([
    [`warn.mic${US}device busy`, "Microphone: device busy"],
    [`warn.micIsCable${US}CABLE Output`, "Microphone = virtual cable (CABLE Output); pick your real microphone."],
    [`warn.cable${US}no such sink`, "Virtual microphone: no such sink (install the Velmora Drivers)"],
    [`warn.pttNoKeys${US}`, "Push-to-talk without a shortcut: record one in Shortcut."],
    ["something else", "something else"],
  ])("warning %j", (w, text) => {
    expect(warningText(w)).toBe(text);
  });

  it.each([
    [`wire.mic${US}Built-in${US}wire.followsDefault`, "Microphone: Built-in [follows the default]"],
    [`wire.cable${US}velmora_voice`, "Translated voice → velmora_voice"],
    [`wire.call${US}monitor${US}wire.unknownState`, "Call: monitor [wire.unknownState]"],
    ["plain line", "plain line"],
  ])("wiring %j", (line, text) => {
    expect(wiringText(line)).toBe(text);
  });

  it.each([
    [`denied${US}REF-1`, "Windows did not allow the driver. Try again and click Yes. · REF-1"],
    ["failed", "The virtual microphone installer did not work."],
    ["unsupported", "There is no virtual microphone for this system yet."],
    ["pactl: connection refused", "Could not install: pactl: connection refused"],
    ["", "Could not install: the driver did not show up"],
  ])("install failure %j", (err, text) => {
    expect(installFailureText(err)).toBe(text);
  });
});

describe("devices", () => {
  const running = {
    status: "running",
    micInUse: "USB Mic",
    phonesInUse: "",
    defaultInput: "Engine In",
    defaultOutput: "Engine Out",
  } as const;
  it("names the engine's devices while it runs, else the system's", () => {
    expect(devicesInUse(DEMO_DEVICES, { ...running, status: "idle" })).toEqual({
      mic: "Microphone (USB Audio)",
      phones: "Headphones (USB Audio)",
    });
    expect(devicesInUse(DEMO_DEVICES, running)).toEqual({ mic: "USB Mic", phones: "Headphones (USB Audio)" });
    expect(devicesInUse(null, running)).toEqual({ mic: "USB Mic", phones: "Engine Out" });
    expect(devicesInUse(null, null)).toEqual({ mic: "", phones: "" });
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
  ])("platform of %s", (ua, name) => {
    expect(platformName(ua)).toBe(name);
  });

  it.each([
    ["Velmora Microphone", true],
    ["CABLE Output (VB-Audio Virtual Cable)", true],
    ["VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)", false],
    ["Monitor of Built-in Audio", false],
  ])("%s counts as virtual: %s", (name, virtual) => {
    expect(isVirtualDevice(name)).toBe(virtual);
  });

  const list = {
    inputs: [
      { name: "Velmora Microphone", isDefault: false, isCable: true },
      { name: "Monitor of Built-in Audio", isDefault: false, isCable: false },
      { name: "USB Mic", isDefault: true, isCable: false },
    ],
    outputs: [
      { name: "Built-in Audio", isDefault: true, isCable: false },
      { name: "CABLE Input", isDefault: false, isCable: true },
    ],
    loopbackSupported: true,
  };
  const values = (r: ReturnType<typeof callCaptureOptions>) =>
    r.options.map((o) => `${o.value}${o.disabled ? "(off)" : ""}`);

  it("offers no output loopback on Linux: the headphones loopback and real inputs", () => {
    const r = callCaptureOptions(list, "", "Linux");
    expect(values(r)).toEqual(["", "Monitor of Built-in Audio", "USB Mic"]);
    expect(r.value).toBe("");
  });

  it("offers output loopback elsewhere, disabled when the list says it is unsupported", () => {
    expect(values(callCaptureOptions(list, "", "Windows"))).toEqual([
      "",
      "loopback:Built-in Audio",
      "Monitor of Built-in Audio",
      "USB Mic",
    ]);
    expect(values(callCaptureOptions({ ...list, loopbackSupported: false }, "", "Windows"))).toEqual([
      "(off)",
      "loopback:Built-in Audio(off)",
      "Monitor of Built-in Audio",
      "USB Mic",
    ]);
  });

  it.each([
    ["loopback:CABLE Input", ""],
    ["Velmora Microphone", ""],
    ["USB Mic", "USB Mic"],
  ])("stored %j shows as %j", (stored, shown) => {
    expect(callCaptureOptions(list, stored, "Linux").value).toBe(shown);
  });

  it("lists a stored device that is gone first, under its own name", () => {
    const r = callCaptureOptions(list, "Old Headset", "Linux");
    expect(r.value).toBe("Old Headset");
    expect(r.options[0]).toEqual({ value: "Old Headset", label: "Old Headset", disabled: false });
  });

  it("names the sound server and the microphone of the status card", () => {
    const rows = vmicRows({
      platform: "linux",
      micReady: false,
      tools: true,
      server: { kind: "pipewire", version: "1.0.5" },
      problem: "",
      fixCommand: "",
      micLabel: "",
    });
    expect(rows.server).toMatchObject({ ok: true, title: "PipeWire 1.0.5" });
    expect(rows.mic).toMatchObject({ ok: false, title: "Velmora Microphone" });
    const none = vmicRows({
      platform: "linux",
      micReady: true,
      tools: false,
      server: null as never,
      problem: "no_server",
      fixCommand: "x",
      micLabel: "Velmora Microphone",
    });
    expect(none.server).toMatchObject({ ok: false, title: "Sound system" });
  });
});

describe("latency summary", () => {
  it("summarises the sentences that carry the measure, newest first", () => {
    const s = [
      { latency: { total_ms: 900 } },
      { latency: { total_ms: "x" } },
      { latency: { total_ms: 1500, stt_ms: 200 } },
      { latency: {} },
    ];
    expect(latencySummary(s, "total_ms")).toEqual({ avg: 1200, last: 900, max: 1500, n: 2 });
    expect(latencySummary(s, "tts_ms")).toEqual({ avg: null, last: null, max: null, n: 0 });
  });
});
