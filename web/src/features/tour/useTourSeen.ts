// Whether the user has seen the island tour, as the back end remembers it
// across computers. A "seen" mark that could not be sent yet waits under a
// local key and is sent again at the next start.
import { useCallback, useEffect, useState } from "react";

export const TOUR_UNSYNCED_PREFIX = "vt-tour-seen-unsynced:";

type TourBackend = {
  islandTourSeen?: () => Promise<boolean | null>;
  markIslandTourSeen?: () => Promise<boolean>;
};

export type TourSeen = "unknown" | "none" | boolean;

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function useTourSeen(account: { ready: boolean; user: { id: string } | null; backend: unknown }): {
  remote: TourSeen;
  mark: () => void;
} {
  const [remote, setRemote] = useState<TourSeen>("unknown");
  const userId = account.ready ? (account.user?.id ?? "") : "";
  const backend = account.backend as TourBackend | null;
  useEffect(() => {
    if (!userId) return;
    if (!backend?.islandTourSeen) return void setRemote("none");
    let alive = true;
    const key = TOUR_UNSYNCED_PREFIX + userId;
    backend.islandTourSeen().then(
      async (seen) => {
        if (!alive) return;
        if (seen === true) {
          storage()?.removeItem(key);
          return setRemote(true);
        }
        if (seen === false && storage()?.getItem(key) === "1" && backend.markIslandTourSeen) {
          if (await backend.markIslandTourSeen().catch(() => false)) storage()?.removeItem(key);
          if (alive) setRemote(true);
          return;
        }
        setRemote(seen === false ? false : "none");
      },
      () => alive && setRemote("none"),
    );
    return () => {
      alive = false;
    };
  }, [userId, backend]);

  const mark = useCallback(() => {
    setRemote((r) => (r === false ? true : r));
    if (!userId || !backend?.markIslandTourSeen) return;
    const key = TOUR_UNSYNCED_PREFIX + userId;
    storage()?.setItem(key, "1");
    backend.markIslandTourSeen().then(
      (ok) => ok && storage()?.removeItem(key),
      () => {},
    );
  }, [userId, backend]);
  return { remote, mark };
}

/** Whether the tour may begin by itself: the back end's word, else the local tour state. */
export function tourAuto(remote: TourSeen, tourState: string): boolean {
  if (remote === "unknown") return false;
  if (remote === "none") return tourState === "pending";
  return !remote;
}
