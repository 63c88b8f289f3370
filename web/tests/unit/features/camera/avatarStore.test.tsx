// The page's avatar store across windows: a choice another window writes reaches
// this one, the pick requests keep only the last, and the camera guard keeps the
// virtual camera on the webcam (this system renders no avatar).
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VcamStatus } from "../../../../src/platform/types";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let S: typeof import("../../../../src/features/camera/avatarStore");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  S = await import("../../../../src/features/camera/avatarStore");
});
afterEach(() => {
  delete window.__VELMORA__;
});

describe("the avatar store", () => {
  it("follows a choice written in another window, and that clears its error", async () => {
    let error: string | null = "unset";
    function View() {
      error = S.useAvatar().error;
      return null;
    }
    render(<View />);
    await act(async () => {
      expect(await S.loadBankAvatar({ avatarId: "av01", variation: "a1", videoTypes: ["talk-neutral"] }, null)).toBe(
        false,
      );
    });
    expect(error).toBe("av.err.failed");
    const chosen = { avatarId: "av02", variation: "v2", videoTypes: ["talk-neutral"] };
    await act(async () => {
      localStorage.setItem("vt-avatar-choice", JSON.stringify(chosen));
      window.dispatchEvent(new StorageEvent("storage", { key: "vt-avatar-choice" }));
    });
    expect(S.currentAvatarChoice()).toMatchObject({ avatarId: "av02", variation: "v2" });
    expect(error).toBeNull();
    // An unreadable record written elsewhere leaves no choice.
    await act(async () => {
      localStorage.setItem("vt-avatar-choice", "{not json");
      window.dispatchEvent(new StorageEvent("storage", { key: "vt-avatar-choice" }));
    });
    expect(S.currentAvatarChoice()).toBeNull();
  });

  it("keeps only the last of two pick requests made before one is taken", () => {
    const heard: number[] = [];
    const off = S.avatarPick.listen(() => heard.push(1));
    S.avatarPick.request();
    S.avatarPick.request("catalog");
    off();
    expect(heard).toHaveLength(2);
    expect(S.avatarPick.take()).toBe("catalog");
    expect(S.avatarPick.take()).toBeNull();
  });

  it.each([
    ["an avatar as the source", { source: "own_avatar", bankReady: false }, ["vcam_set_source"]],
    ["an avatar video loaded", { source: "camera", bankReady: true }, ["vcam_clear_bank_avatar"]],
    ["the webcam", { source: "camera", bankReady: false }, []],
  ])("the camera guard answers %s", async (_, status, sent) => {
    function Guard() {
      S.useCameraGuard(status as unknown as VcamStatus);
      return null;
    }
    render(<Guard />);
    const camera = () => shell.calls.flatMap((c) => ("cmd" in c && c.cmd.startsWith("vcam_") ? [c.cmd] : []));
    if (sent.length) await waitFor(() => expect(camera()).toEqual(sent));
    else expect(camera()).toEqual([]);
    if (sent.includes("vcam_set_source")) expect(shell.commands("vcam_set_source")).toEqual([{ source: "camera" }]);
  });
});
