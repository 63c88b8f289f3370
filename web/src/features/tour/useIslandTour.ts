// The island tour's state: when it begins (a request, or once by itself for a
// new user while nothing keeps the bar busy), which step shows, and how it
// ends. The remote "seen" flag keeps a finished tour from coming back on
// another computer.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TourStep } from "./steps";

export interface IslandTourInput {
  steps: readonly TourStep[];
  /** The tour may begin by itself (a new user). */
  auto: boolean;
  loaded: boolean;
  /** Translating, in a room or a meeting, or on a call: a tour waits. */
  busy: boolean;
  /** A notice, a pending sign-in step or an unfinished setup: a tour waits. */
  held: boolean;
  /** No card, no settings panel, no room entry is open. */
  idle: boolean;
  onBegin: () => void;
  /** The tour ended after a tip was really shown. */
  onDone: () => void;
}

export interface IslandTour {
  active: boolean;
  step: TourStep | null;
  /** The step's number among the shown steps, from 1. */
  n: number;
  total: number;
  /** Asks for the tour; false when it must wait (the caller says so). */
  start: () => boolean;
  next: () => void;
  finish: () => void;
  noteShown: () => void;
}

export function useIslandTour(p: IslandTourInput): IslandTour {
  const [active, setActive] = useState(false);
  const [index, setIndex] = useState(0);
  const [requested, setRequested] = useState(false);
  const [autoSuppressed, setAutoSuppressed] = useState(false);
  const shown = useRef(false);
  const cb = useRef(p);
  cb.current = p;

  const wants = requested || (p.auto && p.idle && !autoSuppressed);
  useEffect(() => {
    if (!p.loaded || active || !wants || p.busy || p.held) return;
    setRequested(false);
    setIndex(0);
    setActive(true);
    cb.current.onBegin();
  }, [p.loaded, active, wants, p.busy, p.held]);

  const finish = useCallback(() => {
    setActive(false);
    setRequested(false);
    setIndex(0);
    if (shown.current) cb.current.onDone();
    else setAutoSuppressed(true);
    shown.current = false;
  }, []);

  const total = p.steps.length;
  const next = useCallback(() => {
    setIndex((i) => {
      if (i + 1 >= cb.current.steps.length) {
        // The last step ends once the event that asked for it has run its course.
        setTimeout(finish, 0);
        return i;
      }
      return i + 1;
    });
  }, [finish]);

  const start = useCallback(() => {
    setRequested(true);
    return !cb.current.busy;
  }, []);
  const noteShown = useCallback(() => {
    shown.current = true;
  }, []);

  const i = Math.min(index, Math.max(0, total - 1));
  const step = active && total > 0 ? p.steps[i]! : null;
  return { active, step, n: i + 1, total, start, next, finish, noteShown };
}
