// The time, once a second, for views that show a running duration (a room's
// timers, the meeting window's elapsed time).
import { useEffect, useState } from "react";

/** Now, in ms, renewed every second while `on` (and at once when it turns on). */
export function useSecondClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [on]);
  return now;
}
