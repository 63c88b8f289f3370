// Asking the native side the same question at a steady pace while a view
// needs the answers (a recording's level, a test's progress).
import { useEffect, useRef } from "react";

/**
 * Calls `read` every `everyMs` while `on`, starting again whenever `restart`
 * changes, and hands each answer to `apply` until it answers false. A failed
 * read is skipped; an answer that comes after the poll stopped is dropped.
 * `read` and `apply` are this render's.
 */
export function usePoll<T>(
  on: boolean,
  everyMs: number,
  read: () => Promise<T>,
  apply: (answer: T) => boolean,
  restart?: unknown,
): void {
  const latest = useRef({ read, apply });
  latest.current = { read, apply };
  useEffect(() => {
    if (!on) return;
    let polling = true;
    const t = setInterval(() => {
      latest.current.read().then(
        (answer) => {
          if (polling) polling = latest.current.apply(answer);
          if (!polling) clearInterval(t);
        },
        () => {},
      );
    }, everyMs);
    return () => {
      polling = false;
      clearInterval(t);
    };
  }, [on, everyMs, restart]);
}
