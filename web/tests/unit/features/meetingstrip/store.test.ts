import { describe, expect, it } from "vitest";
import { MeetingStripStore, type MeetingStripPort } from "../../../../src/features/meetingstrip/store";

/** A port whose events the test delivers and whose commands it records. */
function fakePort(answers: { status?: unknown; dock?: unknown } = {}) {
  const handlers: Record<string, (p?: unknown) => void> = {};
  const calls: string[] = [];
  const on = (name: string) => (h: (p?: unknown) => void) => {
    handlers[name] = h;
    return Promise.resolve(() => {});
  };
  const cmd =
    (name: string, answer: unknown = null) =>
    () => {
      calls.push(name);
      return Promise.resolve(answer);
    };
  const port: MeetingStripPort = {
    inShell: true,
    meetingStatus: cmd("meeting_status", answers.status ?? {}),
    focusMeeting: cmd("focus_meeting"),
    closeMeeting: cmd("close_meeting"),
    onMeeting: on("meeting"),
    onMeetingClose: on("meeting-close"),
    dockState: cmd("dock_state", answers.dock ?? {}),
    undock: cmd("undock_bar", { target: null, candidate: "meeting", released: true }),
    redock: cmd("redock_bar", { target: "meeting", candidate: "meeting", released: false }),
    onDock: on("dock"),
  };
  return { port, calls, fire: (name: string, p?: unknown) => handlers[name]!(p) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the meeting window as the bar sees it", () => {
  it("pulls the state once, then follows the events; a closed window answers the leave question", async () => {
    const f = fakePort({ status: { open: true, room: "abc-defg-hij", since: 5, people: 3, muted: true, title: "T" } });
    const store = new MeetingStripStore(f.port);
    const off = store.subscribe(() => {});
    await tick();
    expect(store.getSnapshot().status).toEqual({
      open: true,
      room: "abc-defg-hij",
      since: 5,
      people: 3,
      muted: true,
      title: "T",
    });
    f.fire("meeting-close");
    expect(store.getSnapshot().asking).toBe(true);
    f.fire("meeting", { open: true, room: "abc-defg-hij", people: "many" });
    expect(store.getSnapshot()).toMatchObject({ asking: true, status: { people: 0, muted: false } });
    f.fire("meeting", { open: false });
    expect(store.getSnapshot().asking).toBe(false);
    off();
    // A second reader does not pull again.
    store.subscribe(() => {});
    expect(f.calls.filter((c) => c === "meeting_status")).toHaveLength(1);
  });

  it("a first answer that comes after an event does not undo it", async () => {
    const f = fakePort({
      status: { open: false },
      dock: { target: null, candidate: null, released: false },
    });
    const store = new MeetingStripStore(f.port);
    store.subscribe(() => {});
    // The window opened, and the bar docked on it, while the first questions were on their way.
    f.fire("meeting", { open: true, room: "abc-defg-hij", title: "T" });
    f.fire("dock", { target: "meeting", candidate: "meeting", released: false });
    await tick();
    expect(store.getSnapshot().status).toMatchObject({ open: true, room: "abc-defg-hij" });
    expect(store.getSnapshot().dock.target).toBe("meeting");
  });

  it("stay brings the meeting forward; leave closes it; both close the question", async () => {
    const f = fakePort();
    const store = new MeetingStripStore(f.port);
    store.subscribe(() => {});
    f.fire("meeting-close");
    store.stay();
    expect(store.getSnapshot().asking).toBe(false);
    f.fire("meeting-close");
    store.leave();
    expect(store.getSnapshot().asking).toBe(false);
    expect(f.calls.filter((c) => c !== "meeting_status" && c !== "dock_state")).toEqual([
      "focus_meeting",
      "close_meeting",
    ]);
  });

  it("a drag lets go of the window only while docked", async () => {
    const f = fakePort({ dock: { target: null, candidate: null, released: false } });
    const store = new MeetingStripStore(f.port);
    store.subscribe(() => {});
    await tick();
    await store.release();
    expect(f.calls).not.toContain("undock_bar");
    f.fire("dock", { target: "meeting", candidate: "meeting", released: false });
    await store.release();
    expect(f.calls).toContain("undock_bar");
    expect(store.getSnapshot().dock).toEqual({ target: null, candidate: "meeting", released: true });
  });
});
