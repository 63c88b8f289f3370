// Restarts on setting changes: the push-to-talk signature restarts a running
// translation outside a room once per change (never for the first value
// seen), and a new voice mode is stored, saved and then restarts.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";
import type { Settings } from "../../../../src/platform/types";
import { viewDefaults } from "../../../../src/features/settings";

let shell: FakeShell;
let R: typeof import("../../../../src/windows/bar/engine/restarts");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  R = await import("../../../../src/windows/bar/engine/restarts");
});

const ptt = (keys: string[]): Settings => ({ ...viewDefaults(), activation: "ptt", pttKeys: keys }) as Settings;

function rig(p: { status: string; roomActive: boolean; settings?: Settings; loaded?: boolean }) {
  const log: string[] = [];
  const props = { settings: ptt(["Ctrl", "Shift"]), loaded: true, ...p };
  const hook = renderHook(
    (q: typeof props) =>
      R.useEngineRestarts({
        ...q,
        update: (patch) => log.push(`update ${JSON.stringify(patch)}`),
        restart: async () => void log.push("restart"),
      }),
    { initialProps: props },
  );
  return { log, hook, props };
}

describe("the push-to-talk signature", () => {
  it("push-to-talk signature sorts the keys and ignores their order", () => {
    const a = R.pttSignature({ activation: "ptt", pttMode: "hold", pttReleaseMs: 800, pttKeys: ["Shift", "Ctrl"] });
    expect(a).toBe("ptt|hold|800|Ctrl+Shift");
    expect(R.pttSignature({ activation: "ptt", pttMode: "hold", pttReleaseMs: 800, pttKeys: ["Ctrl", "Shift"] })).toBe(
      a,
    );
  });

  it.each([
    ["running outside a room: once per change", "running", false, 1],
    ["running in a room: never", "running", true, 0],
    ["not running: never", "idle", false, 0],
  ])("%s", (_, status, roomActive, restarts) => {
    const { log, hook, props } = rig({ status, roomActive });
    hook.rerender({ ...props, settings: ptt(["Shift", "Ctrl"]) });
    hook.rerender({ ...props, settings: ptt(["Ctrl", "Alt"]) });
    hook.rerender({ ...props, settings: ptt(["Ctrl", "Alt"]) });
    expect(log.filter((l) => l === "restart")).toHaveLength(restarts);
  });

  it("the first value seen after the settings load never restarts", () => {
    const { log, hook, props } = rig({ status: "running", roomActive: false, loaded: false });
    hook.rerender({ ...props, loaded: true, settings: ptt(["Alt"]) });
    expect(log).toEqual([]);
  });
});

describe("the voice mode", () => {
  it("stores and saves a new mode, then restarts a running translation once the save answered", async () => {
    let answer: (v: unknown) => void = () => {};
    shell.answers.save_settings_patch = () => new Promise((r) => (answer = r));
    const { log, hook } = rig({ status: "running", roomActive: false });
    act(() => hook.result.current.switchVoiceMode("original"));
    expect(log).toEqual(['update {"voiceMode":"original"}']);
    expect(shell.commands("save_settings_patch")).toEqual([{ patch: { voiceMode: "original" } }]);
    await act(async () => answer(null));
    expect(log).toEqual(['update {"voiceMode":"original"}', "restart"]);
  });

  it("the mode in force changes nothing; in a room it is saved without a restart", async () => {
    const same = rig({ status: "running", roomActive: false });
    act(() => same.hook.result.current.switchVoiceMode("translated"));
    expect(same.log).toEqual([]);
    const room = rig({ status: "running", roomActive: true });
    await act(async () => room.hook.result.current.switchVoiceMode("original"));
    expect(room.log).toEqual(['update {"voiceMode":"original"}']);
  });
});
