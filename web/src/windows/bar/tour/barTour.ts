// The island tour as the bar runs it: its steps for what this bar offers,
// when it waits (a notice, a pending sign-in step, an unfinished setup; busy
// while translating, in a room or meeting, or on a call), when its tip shows,
// and how trying the control a tip points at moves it on (once a card the
// control opened has closed). A finished tour is stored and marked seen.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { uiText } from "../../../platform/i18n/locale";
import type { Settings } from "../../../platform/types";
import { tourAuto, tourSteps, useIslandTour, useTourSeen, type IslandTour } from "../../../features/tour";
import { REASON_TITLE, type PhoneReason } from "../../../features/phone";

/** How long after a click on the tour's control the tour moves on. */
export const TOUR_TRY_MS = 250;

/** The tip shows over the expanded island alone, with nothing open and nothing holding the bar. */
export function tipShows(p: {
  step: boolean;
  view: string | null;
  surface: string | null;
  phoneLive: boolean;
  roomActive: boolean;
  meetingOpen: boolean;
  held: boolean;
}): boolean {
  return (
    p.step &&
    p.view === "transcript" &&
    p.surface === null &&
    !p.phoneLive &&
    !p.roomActive &&
    !p.meetingOpen &&
    !p.held
  );
}

export interface BarTourInputs {
  account: { ready: boolean; user: { id: string } | null; backend: unknown; mfaPending: boolean };
  settings: Pick<Settings, "tourState" | "onboardingDone">;
  loaded: boolean;
  update: (patch: Partial<Settings>) => void;
  cameraSupported: boolean;
  phone: { available: boolean; reason: PhoneReason; live: boolean };
  roomActive: boolean;
  meetingOpen: boolean;
  original: boolean;
  /** A notice shows in the island. */
  notice: boolean;
  translating: boolean;
  view: string | null;
  surface: string | null;
  surfaces: { current(): string | null; openSurface(name: null): void };
  expand: () => void;
  toast: (text: string) => void;
  /** The virtual microphone's name, copied when its step's control is tried. */
  vmicName: string;
}

export interface BarTour {
  tour: IslandTour;
  tipShown: boolean;
  /** Asks for the tour; says so when it has to wait. */
  start: () => void;
  /** The virtual microphone's name, which a step of the tour names. */
  vmicName: string;
}

export function useBarTour(p: BarTourInputs): BarTour {
  const { account, settings, update, surfaces, toast } = p;
  const seen = useTourSeen(account);
  const steps = useMemo(
    () =>
      tourSteps({
        camera: p.cameraSupported,
        phoneVisible: p.phone.available,
        phoneReason: p.phone.reason,
        phoneReasonKey: REASON_TITLE[p.phone.reason],
        original: p.original,
        inMeeting: p.roomActive,
      }),
    [p.cameraSupported, p.phone.available, p.phone.reason, p.original, p.roomActive],
  );
  const held = p.notice || account.mfaPending || (inShell && !settings.onboardingDone);
  const markSeen = seen.mark;
  const tour = useIslandTour({
    steps,
    auto: tourAuto(seen.remote, settings.tourState),
    loaded: p.loaded,
    busy: p.translating || p.roomActive || p.meetingOpen || p.phone.live,
    held,
    idle: p.surface === null,
    onBegin: () => {
      p.expand();
      surfaces.openSurface(null);
    },
    onDone: () => {
      update({ tourState: "done" });
      markSeen();
    },
  });
  useEffect(() => {
    if (seen.remote === true && settings.tourState === "pending") update({ tourState: "done" });
  }, [seen.remote, settings.tourState, update]);
  const tipShown = tipShows({
    step: tour.step !== null,
    view: p.view,
    surface: p.surface,
    phoneLive: p.phone.live,
    roomActive: p.roomActive,
    meetingOpen: p.meetingOpen,
    held,
  });
  const start = useCallback(() => {
    surfaces.openSurface(null);
    if (!tour.start()) toast(uiText("tour.wait"));
  }, [surfaces, tour, toast]);

  // Trying the control a tip points at moves the tour on (once a card it opened has closed).
  const [advanceOnClose, setAdvanceOnClose] = useState(false);
  const tip = useRef({ tipShown, step: tour.step, last: tour.n === tour.total, vmicName: p.vmicName });
  tip.current = { tipShown, step: tour.step, last: tour.n === tour.total, vmicName: p.vmicName };
  const { next, finish } = tour;
  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const t = tip.current;
      if (!t.tipShown || !t.step) return;
      if (!(e.target as Element | null)?.closest?.(`[data-tour="${t.step.anchor}"]`)) return;
      if (t.step.anchor === "vmic") {
        const done = () => toast(uiText("onb.call.copied"));
        if (inShell) NativeBridge.copyText(t.vmicName).then(done, () => {});
        else navigator.clipboard?.writeText(t.vmicName).then(done, () => {});
      }
      const last = t.last;
      setTimeout(() => {
        if (last) finish();
        else if (surfaces.current() !== null) setAdvanceOnClose(true);
        else next();
      }, TOUR_TRY_MS);
    };
    window.addEventListener("click", onClick, true);
    return () => window.removeEventListener("click", onClick, true);
  }, [toast, next, finish, surfaces]);
  useEffect(() => {
    if (advanceOnClose && p.surface === null) {
      setAdvanceOnClose(false);
      next();
    }
  }, [advanceOnClose, p.surface, next]);

  return { tour, tipShown, start, vmicName: p.vmicName };
}
