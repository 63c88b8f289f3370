import { describe, expect, it } from "vitest";
import {
  accentColor,
  barView,
  barWindowSize,
  classifyPress,
  clampOpacity,
  engineKind,
  escapeStep,
  growsNow,
  maxPanelHeight,
  pttSignature,
} from "../../../../src/windows/bar/rules";
import { averageDelay, micStatus, primaryState } from "../../../../src/windows/bar/strip/primary";
import { firewallHosts, firewallText } from "../../../../src/windows/bar/issues/firewall";
import { orderedKeys } from "../../../../src/windows/bar/island/Views";
import { IDLE_STATUS } from "../../../../src/features/engine/status";

describe("window size", () => {
  it.each([
    [
      "scaled and rounded up, plus the margin",
      { w: 100.2, h: 37 },
      1.25,
      null,
      { width: 190, height: 111, clipped: false },
    ],
    [
      "a tall card near the bottom is cut 2 px above the work area",
      { w: 660, h: 900 },
      1,
      700,
      { width: 724, height: 698, clipped: true },
    ],
    [
      "no cut when there is no room for a card anyway",
      { w: 660, h: 900 },
      1,
      300,
      { width: 724, height: 964, clipped: false },
    ],
    ["content that fits is not cut", { w: 660, h: 300 }, 1, 700, { width: 724, height: 364, clipped: false }],
  ])("%s", (_, content, scale, available, want) => {
    expect(barWindowSize(content, scale, 37, available)).toMatchObject(want);
  });
  it("grows at once on any larger side, otherwise waits", () => {
    expect(growsNow({ w: 10, h: 5 }, { w: 9, h: 50 })).toBe(true);
    expect(growsNow({ w: 9, h: 50 }, { w: 9, h: 50 })).toBe(false);
    expect(growsNow({ w: 8, h: 40 }, { w: 9, h: 50 })).toBe(false);
  });
  it.each([
    [{ workBottom: 1080, windowTop: 0, islandHeight: 37, scale: 1 }, 791],
    [{ workBottom: 600, windowTop: 0, islandHeight: 37, scale: 1 }, 483],
    [{ workBottom: 400, windowTop: 200, islandHeight: 37, scale: 1 }, 220],
    [{ workBottom: 1080, windowTop: 0, islandHeight: 37, scale: 2 }, 373],
  ])("panel height for %j is %d", (p, want) => expect(maxPanelHeight(p)).toBe(want));
});

describe("pressing the island", () => {
  const dom = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector("#t")!;
  };
  it.each([
    ["a button", `<button><span id="t"></span></button>`, "control"],
    ["a link", `<a href="#" id="t"></a>`, "control"],
    ["a slider role", `<div role="slider"><i id="t"></i></div>`, "control"],
    ["editable text", `<div contenteditable="true" id="t"></div>`, "control"],
    ["marked no-drag", `<div data-no-drag><i id="t"></i></div>`, "control"],
    ["selectable text", `<div class="select-text"><i id="t"></i></div>`, "control"],
    ["a card that must not toggle", `<div data-no-toggle><i id="t"></i></div>`, "drag-only"],
    ["the island itself", `<div data-island><i id="t"></i></div>`, "drag"],
  ])("%s is %s", (_, html, want) => expect(classifyPress(dom(html))).toBe(want));
});

describe("engine kind and view", () => {
  const base = {
    status: "running",
    alert: false,
    cableMissing: false,
    pttEnabled: false,
    pttLatched: false,
    pttTail: false,
  };
  it.each([
    [{ cableMissing: true }, "alert"],
    [{ alert: true, status: "idle" }, "alert"],
    [{ status: "starting" }, "busy"],
    [{ status: "stopping" }, "busy"],
    [{ status: "idle" }, "off"],
    [{ pttEnabled: true }, "off"],
    [{ pttEnabled: true, pttTail: true }, "listening"],
    [{ pttEnabled: true, pttLatched: true }, "listening"],
    [{}, "on"],
  ])("%j gives %s", (over, want) => expect(engineKind({ ...base, ...over })).toBe(want));

  const v = { devView: null, phoneLive: false, expanded: false, attention: false, kind: "on" } as const;
  it.each([
    [{ devView: "alert" as const }, "transcript"],
    [{ devView: "listening" as const, expanded: true }, "listening"],
    [{ phoneLive: true, expanded: true, attention: true }, "phone"],
    [{ attention: true }, "transcript"],
    [{ kind: "listening" as const }, "listening"],
    [{ kind: "listening" as const, expanded: true }, "transcript"],
    [{}, null],
  ])("%j shows %s", (over, want) => expect(barView({ ...v, ...over })).toBe(want));

  it.each([
    [{ tourTip: true, panel: true, settingsPanel: true, expanded: true }, "tour"],
    [{ tourTip: false, panel: true, settingsPanel: true, expanded: true }, "panel"],
    [{ tourTip: false, panel: false, settingsPanel: true, expanded: true }, "settings"],
    [{ tourTip: false, panel: false, settingsPanel: false, expanded: true }, "collapse"],
    [{ tourTip: false, panel: false, settingsPanel: false, expanded: false }, "hide"],
  ])("Escape with %j: %s", (p, want) => expect(escapeStep(p)).toBe(want));
});

describe("settings the bar reads", () => {
  it.each([
    ["blue", "#0a84ff"],
    ["purple", "#bf5af2"],
    ["teal", "#76b900"],
    [undefined, "#76b900"],
  ])("accent %s", (n, c) => expect(accentColor(n)).toBe(c));
  it.each([
    [39, 40],
    [40, 40],
    [72.4, 72],
    [101, 100],
  ])("opacity %d clamps to %d", (v, want) => expect(clampOpacity(v)).toBe(want));
  it("push-to-talk signature sorts the keys and ignores their order", () => {
    const a = pttSignature({ activation: "ptt", pttMode: "hold", pttReleaseMs: 800, pttKeys: ["Shift", "Ctrl"] });
    expect(a).toBe("ptt|hold|800|Ctrl+Shift");
    expect(pttSignature({ activation: "ptt", pttMode: "hold", pttReleaseMs: 800, pttKeys: ["Ctrl", "Shift"] })).toBe(a);
  });
  it("key caps: each key once, modifiers first", () =>
    expect(orderedKeys(["K", "Shift", "Ctrl", "A", "Ctrl"])).toEqual(["Ctrl", "Shift", "A", "K"]));
});

describe("primary state", () => {
  const p: Parameters<typeof primaryState>[0] = {
    status: "idle",
    passthrough: false,
    kind: "off",
    issue: null,
    phase: "off",
  };
  it.each<[Partial<typeof p>, string, string]>([
    [{ issue: { kind: "error", code: "replaced", detail: "", ref: "" } }, "off", "issue.replaced.action"],
    [{ issue: { kind: "retrying", secondsLeft: 4, attempt: 1, max: 5 } }, "warn", "start.status.waiting"],
    [{ issue: { kind: "unauthorized" } }, "warn", "start.status.signIn"],
    [{ issue: { kind: "mic", device: "" } }, "danger", "start.status.mic"],
    [{ issue: { kind: "gave_up", attempts: 5 } }, "danger", "start.status.error"],
    [{ issue: { kind: "slow", detail: "" }, status: "running", phase: "connecting" }, "busy", "bar.connecting"],
    [{ status: "stopping" }, "busy", "bar.status.stopping"],
    [{ status: "starting" }, "busy", "bar.connecting"],
    [{ status: "running", passthrough: true, phase: "live" }, "live", "bar.status.original"],
    [{ status: "running", phase: "voice" }, "voice", "bar.voicePrep"],
    [{ status: "running", phase: "live" }, "live", "bar.live"],
    [{ status: "running", phase: "live", kind: "off" }, "live", "bar.live"],
    [{}, "off", "bar.on.short"],
  ])("%j", (over, tone, text) => expect(primaryState({ ...p, ...over })).toEqual({ tone, text }));

  it.each([
    [[{ latency: { total_ms: 1200 } }], "1,2 s"],
    [[{ latency: { total_ms: 1000 } }, { latency: { total_ms: 2100 } }, { latency: {} }], "1,6 s"],
    [[{ latency: {} }], null],
    [[], null],
  ])("average delay of %j", (s, want) => expect(averageDelay(s)).toBe(want));
});

describe("microphone status", () => {
  const s = { ...IDLE_STATUS, status: "running" as const };
  const p = { os: "Linux", voiceUnrecognized: false, systemMic: "Built-in (1- Laptop Mic)" };
  it.each([
    [{ status: "idle" as const }, null],
    [{ alert: { device: "A", suggested: "B (Headset)", candidates: [], message: "" } }, ["danger", "no-signal"]],
    [{ micIssue: { kind: "silent" as const, device: "X", wanted: "" } }, ["danger", "silent"]],
    [{ micPoor: true, speakerEcho: true }, ["warn", "weak"]],
    [{ speakerEcho: true }, ["warn", "echo"]],
    [{ micIssue: { kind: "fallback" as const, device: "Y", wanted: "Z" } }, ["warn", "fallback"]],
    [{}, ["ok", "ok"]],
  ])("%j", (over, want) => {
    const m = micStatus({ ...s, ...over }, p);
    expect(m ? [m.tone, m.kind] : null).toEqual(want);
  });
  it("names the system microphone when the engine reports none, and the suggested device in the alert", () => {
    expect(micStatus(s, p)!.lines).toEqual([["ctx.mic.title", { name: "Laptop Mic" }]]);
    expect(
      micStatus({ ...s, alert: { device: "A", suggested: "B (Headset)", candidates: [], message: "" } }, p)!.lines[2],
    ).toEqual(["bar.alert.system", { name: "Headset", os: "Linux" }]);
    expect(micStatus(s, { ...p, voiceUnrecognized: true })!.kind).toBe("voice-unrecognized");
    // The names follow the one device-name rule of the views, an index without a space included.
    expect(micStatus({ ...s, micInUse: "3-Mic" }, p)!.lines).toEqual([["ctx.mic.title", { name: "Mic" }]]);
  });
});

describe("the list for IT", () => {
  it("a blocked translation server gets the four-entry list; any other host the three-entry one", () => {
    expect(firewallHosts("eu-1.proxy.runpod.net:443")).toHaveLength(4);
    expect(firewallHosts("")).toHaveLength(4);
    expect(firewallHosts("gw.corp.example")).toHaveLength(3);
  });
  it("is written in Portuguese for pt locales", () => {
    const t = firewallText("pt-BR", "timeout", "");
    expect(t.split("\n")[0]).toBe("Velmora — endereços para liberar no firewall/proxy/VPN");
    expect(t.split("\n").at(-1)).toBe("O que vimos: a conexão não abriu (tempo esgotado).");
    expect(firewallText("en-US", null, "").split("\n").at(-1)!.startsWith("- ")).toBe(true);
  });
});
