// Translation paused for a meeting room comes back when the user leaves the
// room, unless the account went first: a sign-out closes the meeting window,
// and nobody is signed in to translate for.
import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let P: typeof import("../../../../src/features/duties/roomPause");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  P = await import("../../../../src/features/duties/roomPause");
});

const inRoom = { inRoom: true, room: "abc-defg-hij", title: "Weekly" };
const left = { inRoom: false, room: null, title: null };

describe("the meeting room pause", () => {
  it.each([
    { name: "resumes when the room is left", phase: null, resumed: 1 },
    { name: "stays off when a sign-out came first", phase: "login", resumed: 0 },
  ])("$name", async ({ phase, resumed }) => {
    const engine = { status: "running", roomActive: false, stop: vi.fn(), toggle: vi.fn() };
    function View({ room, status }: { room: typeof inRoom | typeof left; status: string }) {
      P.useMeetingRoomPause(room, { ...engine, status }, () => null);
      return null;
    }
    const page = render(<View room={inRoom} status="running" />);
    await act(async () => {});
    expect(engine.stop).toHaveBeenCalledTimes(1);
    page.rerender(<View room={inRoom} status="off" />);
    if (phase) await act(async () => shell.fire("vt://phase", phase));
    page.rerender(<View room={left} status="off" />);
    await act(async () => {});
    expect(engine.toggle).toHaveBeenCalledTimes(resumed);
  });
});
