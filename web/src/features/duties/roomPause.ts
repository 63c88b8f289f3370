// Translation pauses while the user sits in one of the product's own meeting
// rooms (in the browser or the meeting window), so that nothing is translated
// twice, and starts again when they leave. The pause is page-wide state: the
// power button reads and clears it, the island shows the in-room label from it.
import { useEffect, useRef, useState } from "react";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { createStore, sameFields, useStore } from "../../platform/store";
import { browserMeetingAction, type BrowserMeetingState } from "../meetings";
import { sameMeetingRoom, NOT_IN_ROOM } from "./rules";

export interface RoomPause {
  /** The room translation was stopped for, or none. */
  pausedFor: string | null;
  /** That room's title as it was when translation stopped (the tray names it until the pause ends). */
  pausedTitle: string | null;
  /** The room the user turned translation back on in: it is not paused again while they stay. */
  dismissed: string | null;
}

const NO_PAUSE: RoomPause = { pausedFor: null, pausedTitle: null, dismissed: null };

class RoomPauseStore {
  private readonly store = createStore(NO_PAUSE);
  getSnapshot = this.store.getSnapshot;
  subscribe = this.store.subscribe;
  set(patch: Partial<RoomPause>): void {
    this.store.set((s) => {
      const next = { ...s, ...patch };
      return sameFields(next, s) ? s : next;
    });
  }
  /** Nobody is signed in any more: no translation comes back when the room is left. */
  forget = (): void => this.set(NO_PAUSE);
  /** The user's own start while paused: that room is excused and the pause forgotten. */
  clear = (): void => {
    const { pausedFor } = this.getSnapshot();
    if (pausedFor) this.set({ dismissed: pausedFor, pausedFor: null, pausedTitle: null });
  };
}

let shared: RoomPauseStore | null = null;
export function roomPauseStore(): RoomPauseStore {
  shared ??= new RoomPauseStore();
  return shared;
}

export function useRoomPause(store = roomPauseStore()): RoomPause {
  return useStore(store);
}

/** Forgets the pause and excuses its room; the power action calls it before a manual start. */
export const clearRoomPause = (): void => roomPauseStore().clear();

/** What the hosted back end answers about a meeting the user has open in the browser. */
export interface BrowserRoomSource {
  mode: string;
  user: unknown;
  webUrl: string;
  backend: { browserRoom?: (webUrl: string) => Promise<BrowserMeetingState> } | null;
}

export const BROWSER_ROOM_POLL_MS = 15_000;

/** Whether the user is in a meeting room in the browser: asked at once and every 15 s while signed in to the hosted back end. */
export function useBrowserRoom(source: BrowserRoomSource): BrowserMeetingState {
  const [state, setState] = useState(NOT_IN_ROOM);
  const b = source.backend;
  const active = source.mode === "supabase" && !!source.user && !!b?.browserRoom && !!source.webUrl;
  const webUrl = source.webUrl;
  useEffect(() => {
    if (!active || !b?.browserRoom) {
      setState((s) => (sameMeetingRoom(s, NOT_IN_ROOM) ? s : NOT_IN_ROOM));
      return;
    }
    let live = true;
    const ask = () =>
      b.browserRoom!(webUrl).then(
        (r) => r,
        () => NOT_IN_ROOM,
      );
    const poll = () =>
      void ask().then((r) => {
        if (!live) return;
        const next = { inRoom: r.inRoom === true, room: r.room ?? null, title: r.title ?? null };
        setState((s) => (sameMeetingRoom(s, next) ? s : next));
      });
    poll();
    const t = setInterval(poll, BROWSER_ROOM_POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [active, b, webUrl]);
  return state;
}

export interface PauseEngine {
  status: string;
  /** A room of the product's own rooms feature runs (the engine's room state or the room model). */
  roomActive: boolean;
  stop(): unknown;
  toggle(): unknown;
}

/**
 * Pauses a running translation when the user enters a meeting room and
 * resumes it when they leave; answers whether the in-room label shows.
 */
export function useMeetingRoomPause(
  room: BrowserMeetingState,
  engine: PauseEngine,
  setTrayRoom: (name: string | null) => unknown,
  store = roomPauseStore(),
): { paused: boolean; title: string | null } {
  const pause = useRoomPause(store);
  // Told of a sign-out before the meeting window's close, which would end the pause.
  useNativeEvents(
    (subs) => {
      subs.add(
        NativeEvents.onPhase((p) => {
          if (p !== "ready") store.forget();
        }),
      );
    },
    [store],
  );
  const eng = useRef(engine);
  eng.current = engine;
  const { status, roomActive } = engine;
  useEffect(() => {
    if (!room.inRoom && pause.dismissed) store.set({ dismissed: null });
    const action = browserMeetingAction({
      room,
      running: status === "running",
      inSala: roomActive,
      busy: status === "starting" || status === "stopping",
      pausedFor: pause.pausedFor,
      dismissed: room.inRoom ? pause.dismissed : null,
    });
    if (action === "pause") {
      store.set({ pausedFor: room.room, pausedTitle: room.title });
      void eng.current.stop();
    } else if (action === "resume") {
      store.set({ pausedFor: null, pausedTitle: null });
      void eng.current.toggle();
    }
  }, [room, status, roomActive, pause.pausedFor, pause.dismissed, store]);

  const paused = pause.pausedFor !== null && status !== "running";
  // The paused room's title, as it reads now while the user is still there; as it read
  // when translation stopped once they left (a moment before the resume).
  const stillThere = room.inRoom && room.room === pause.pausedFor;
  const title = paused ? ((stillThere ? room.title : pause.pausedTitle) ?? "") : null;
  const tray = useRef(setTrayRoom);
  tray.current = setTrayRoom;
  const sent = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    // The tray's tooltip names the meeting while the label shows; nothing is sent before the first change.
    if (sent.current === undefined && title === null) {
      sent.current = null;
      return;
    }
    if (sent.current === title) return;
    sent.current = title;
    void Promise.resolve(tray.current(title)).catch(() => {});
  }, [title]);
  return { paused, title };
}
