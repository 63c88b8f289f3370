// The bar's virtual microphone and device list follow the sound server's
// device changes ("vt://devices"), not a timer.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let W: typeof import("../../../../src/windows/bar/duties/useCableWatch");
let D: typeof import("../../../../src/platform/deviceChanges");

beforeEach(async () => {
  vi.useFakeTimers();
  shell = installFakeShell({
    answers: {
      vbcable_status: false,
      virtual_audio_status: { platform: "linux", micLabel: "Velmora Microphone" },
      list_devices: { inputs: [], outputs: [], defaultInput: "Built-in Mic", systemMic: "Built-in Mic" },
    },
  });
  vi.resetModules();
  W = await import("../../../../src/windows/bar/duties/useCableWatch");
  D = await import("../../../../src/platform/deviceChanges");
});
afterEach(() => vi.useRealTimers());

const change = { connected: true, sinks: [], sources: [], defaultSink: "", defaultSource: "", virtualMic: true };
const count = (cmd: string) => shell.commands(cmd).length;
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("useCableWatch", () => {
  it("reads at mount and on a device change, never on a timer", async () => {
    const engine = { status: "idle", micInUse: "", defaultInput: "" };
    const hook = renderHook((e) => W.useCableWatch(e), { initialProps: engine });
    await settle();
    expect([count("vbcable_status"), count("list_devices")]).toEqual([1, 1]);
    expect(hook.result.current.present).toBe(false);
    expect(hook.result.current.systemMic).toBe("Built-in Mic");

    // An hour at rest asks nothing.
    await act(() => vi.advanceTimersByTimeAsync(3_600_000));
    expect([count("vbcable_status"), count("list_devices")]).toEqual([1, 1]);

    // A burst of changes (a sink and its monitor, the cable's microphone) is read once.
    shell.answers.vbcable_status = true;
    shell.answers.list_devices = { inputs: [], outputs: [], systemMic: "USB Headset" };
    act(() => {
      shell.fire("vt://devices", change);
      shell.fire("vt://devices", change);
      shell.fire("vt://devices", change);
    });
    await act(() => vi.advanceTimersByTimeAsync(D.DEVICES_SETTLE_MS));
    expect([count("vbcable_status"), count("list_devices")]).toEqual([2, 2]);
    expect(hook.result.current.present).toBe(true);
    expect(hook.result.current.systemMic).toBe("USB Headset");

    // The engine's status changes the microphone in use: the list is read again.
    hook.rerender({ ...engine, status: "running" });
    await settle();
    expect([count("vbcable_status"), count("list_devices")]).toEqual([2, 3]);
    expect(shell.listenerCount("vt://devices")).toBe(2);

    hook.unmount();
    expect(shell.listenerCount("vt://devices")).toBe(0);
    shell.fire("vt://devices", change);
    await act(() => vi.advanceTimersByTimeAsync(D.DEVICES_SETTLE_MS));
    expect([count("vbcable_status"), count("list_devices")]).toEqual([2, 3]);
  });
});
