// The bar's rules of its strip, its notices and its views: the primary button's
// state, the microphone's status, the list for IT and the push-to-talk key caps.
import { describe, expect, it } from "vitest";
import { averageDelay, primaryState } from "../../../../src/windows/bar/strip/primary";
import { micStatus } from "../../../../src/windows/bar/strip/mic";
import { firewallHosts, firewallText } from "../../../../src/windows/bar/issues/firewall";
import { orderedKeys } from "../../../../src/windows/bar/island/Views";
import { IDLE_STATUS } from "../../../../src/features/engine/status";

describe("key caps", () => {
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
