// The meeting window (the rooms site inside the application) as the bar sees
// it, and where the bar is docked. Both follow the native side: the state is
// pulled once when the first view reads it and then replaced by each event, so
// every view of the bar page shares one copy.
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, type Unlisten } from "../../platform/events";
import { createStore, useStore } from "../../platform/store";
import type { DockSlot, MeetingState } from "../../platform/types";

export const EMPTY_MEETING: Readonly<MeetingState> = Object.freeze({
  room: "",
  since: 0,
  people: 0,
  muted: false,
  title: "",
  open: false,
});

export const EMPTY_DOCK: Readonly<DockSlot> = Object.freeze({ target: null, candidate: null, released: false });

/** A meeting state from the native side with its fields made sure. */
export function readMeetingState(v: unknown): MeetingState {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return {
    room: typeof o.room === "string" ? o.room : "",
    since: num(o.since),
    people: Math.max(0, Math.floor(num(o.people))),
    muted: o.muted === true,
    title: typeof o.title === "string" ? o.title : "",
    open: o.open === true,
  };
}

export function readDockSlot(v: unknown): DockSlot {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const text = (x: unknown) => (typeof x === "string" && x !== "" ? x : null);
  return { target: text(o.target), candidate: text(o.candidate), released: o.released === true };
}

/** What the stores ask of the native side. */
export interface MeetingStripPort {
  inShell: boolean;
  meetingStatus(): Promise<unknown>;
  focusMeeting(): Promise<unknown>;
  closeMeeting(): Promise<unknown>;
  onMeeting(h: (m: unknown) => void): Promise<Unlisten>;
  onMeetingClose(h: () => void): Promise<Unlisten>;
  dockState(): Promise<unknown>;
  undock(): Promise<unknown>;
  redock(): Promise<unknown>;
  onDock(h: (d: unknown) => void): Promise<Unlisten>;
}

export const shellMeetingStripPort: MeetingStripPort = {
  inShell,
  meetingStatus: () => NativeBridge.meetingStatus(),
  focusMeeting: () => NativeBridge.focusMeeting(),
  closeMeeting: () => NativeBridge.closeMeeting(),
  onMeeting: (h) => NativeEvents.onMeeting(h),
  onMeetingClose: (h) => NativeEvents.onMeetingClose(h),
  dockState: () => NativeBridge.dockState(),
  undock: () => NativeBridge.undockBar(),
  redock: () => NativeBridge.redockBar(),
  onDock: (h) => NativeEvents.onDock(h),
};

export interface MeetingSnapshot {
  status: MeetingState;
  /** The question "Leave the meeting?" is open. */
  asking: boolean;
  dock: DockSlot;
}

/** One store per page for the meeting window and the dock; command failures are ignored. */
export class MeetingStripStore {
  // The first reader subscribes to the meeting window and the dock, for the life of the page.
  private readonly store = createStore<MeetingSnapshot>(
    { status: EMPTY_MEETING, asking: false, dock: EMPTY_DOCK },
    { start: () => this.start() },
  );
  private started = false;

  constructor(private readonly port: MeetingStripPort = shellMeetingStripPort) {}

  getSnapshot = this.store.getSnapshot;
  subscribe = this.store.subscribe;

  private set(patch: Partial<MeetingSnapshot>): void {
    this.store.set((s) => ({ ...s, ...patch }));
  }

  /** The bar page lives as long as its window, and so do these subscriptions. */
  private start(): void {
    if (this.started || !this.port.inShell) return;
    this.started = true;
    const p = this.port;
    // The first answers describe the window and the dock as they were when
    // asked: an event that came in the meantime is newer, and stays.
    let meetingEvents = 0;
    let dockEvents = 0;
    void p.onMeeting((m) => {
      meetingEvents++;
      this.meeting(m);
    });
    void p.onMeetingClose(() => this.set({ asking: true }));
    void p.onDock((d) => {
      dockEvents++;
      this.set({ dock: readDockSlot(d) });
    });
    p.meetingStatus().then(
      (m) => {
        if (meetingEvents === 0) this.meeting(m);
      },
      () => {},
    );
    p.dockState().then(
      (d) => {
        if (dockEvents === 0) this.set({ dock: readDockSlot(d) });
      },
      () => {},
    );
  }

  private meeting(m: unknown): void {
    const status = readMeetingState(m);
    // A window that closed answers its own question.
    this.set(status.open ? { status } : { status, asking: false });
  }

  focus = (): void => void this.port.focusMeeting().catch(() => {});
  leave = (): void => {
    this.set({ asking: false });
    void this.port.closeMeeting().catch(() => {});
  };
  stay = (): void => {
    this.set({ asking: false });
    this.focus();
  };
  /** Lets go of the window the bar is docked on (dragging a docked bar does this first). */
  release = (): Promise<void> =>
    this.getSnapshot().dock.target === null
      ? Promise.resolve()
      : this.port.undock().then(
          (d) => this.set({ dock: readDockSlot(d) }),
          () => {},
        );
  /** Docks the bar on its candidate window again. */
  attach = (): Promise<void> =>
    this.port.redock().then(
      (d) => this.set({ dock: readDockSlot(d) }),
      () => {},
    );
}

let shared: MeetingStripStore | null = null;

export function meetingStripStore(): MeetingStripStore {
  shared ??= new MeetingStripStore();
  return shared;
}

/** What `select` reads of the meeting window and the dock; `same` decides whether a new selection differs. */
export function useMeetingStrip<T>(
  select: (s: MeetingSnapshot) => T,
  same?: (held: T, next: T) => boolean,
  store = meetingStripStore(),
): T {
  return useStore(store, select, same);
}

/** Docked: a target is set. Docking is offered while docked, or while released with a candidate window. */
export function dockOffer(d: DockSlot): { docked: boolean; canDock: boolean } {
  const docked = d.target !== null;
  return { docked, canDock: docked || (d.released && d.candidate !== null) };
}
