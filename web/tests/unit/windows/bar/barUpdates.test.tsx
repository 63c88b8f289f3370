// Installing an update from the bar: refused while translating, the update
// card wanted while it installs or after it failed until "Later", and the
// bell's entry that first looks for an update when none is known.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let U: typeof import("../../../../src/windows/bar/state/updates");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  U = await import("../../../../src/windows/bar/state/updates");
});

const found = { version: "0.4.0", date: "", body: "" };

function rig(translating: boolean) {
  const toasts: string[] = [];
  const hook = renderHook((t: boolean) => U.useBarUpdates(t, (text) => toasts.push(text)), {
    initialProps: translating,
  });
  return { toasts, hook };
}

describe("updates from the bar", () => {
  it("refuses while translating and says why, installing nothing", async () => {
    shell.answers.update_check = found;
    const { toasts, hook } = rig(true);
    await act(async () => void (await hook.result.current.updater.check()));
    act(() => hook.result.current.install());
    act(() => hook.result.current.fromNotification());
    expect(toasts).toEqual(["island.update.busy", "island.update.busy"]);
    expect(shell.commands("update_install")).toEqual([]);
  });

  it("a failed install keeps the card until Later", async () => {
    shell.answers.update_check = found;
    shell.answers.update_install = { __error: "download failed" };
    const { hook } = rig(false);
    await act(async () => void (await hook.result.current.updater.check()));
    expect(hook.result.current.cardWanted).toBe(false);
    await act(async () => hook.result.current.install());
    expect(shell.commands("update_install")).toHaveLength(1);
    expect(hook.result.current.cardWanted).toBe(true);
    act(() => hook.result.current.later());
    expect(hook.result.current.cardWanted).toBe(false);
  });

  it("the bell's entry looks for an update first: none found says so, one found installs", async () => {
    const { toasts, hook } = rig(false);
    await act(async () => hook.result.current.fromNotification());
    expect(toasts).toEqual(["update.upToDate"]);
    shell.answers.update_check = found;
    await act(async () => hook.result.current.fromNotification());
    expect(shell.commands("update_check")).toHaveLength(2);
    expect(shell.commands("update_install")).toHaveLength(1);
  });
});
