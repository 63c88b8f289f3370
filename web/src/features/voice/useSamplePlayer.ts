// One sample player per view: one sample at a time, only the newest request
// may start playing, and the preview hold is taken while audio actually plays.
import { useCallback, useEffect, useRef, useState } from "react";
import { releaseHold, takeHold } from "./voice";

export type SampleState = { playing: string | null; loading: string | null; missing: ReadonlySet<string> };

export function useSamplePlayer() {
  const [state, setState] = useState<SampleState>({ playing: null, loading: null, missing: new Set() });
  const audio = useRef<HTMLAudioElement | null>(null);
  const held = useRef(false);
  const generation = useRef(0);

  const release = () => {
    if (held.current) {
      held.current = false;
      releaseHold();
    }
  };

  // Switching straight to another sample keeps the hold: the translation's voice
  // must not slip out between the two samples.
  const halt = useCallback((keepHold: boolean) => {
    generation.current += 1;
    const a = audio.current;
    audio.current = null;
    if (a) {
      a.onplaying = a.onended = a.onerror = null;
      a.pause();
    }
    if (!keepHold) release();
    setState((s) => ({ ...s, playing: null, loading: null }));
  }, []);

  const stop = useCallback(() => halt(false), [halt]);

  const toggle = useCallback(
    (key: string, address: () => Promise<string | null>) => {
      if (state.playing === key || state.loading === key) {
        stop();
        return;
      }
      halt(true);
      const gen = generation.current;
      setState((s) => ({ ...s, loading: key }));
      address().then(
        (url) => {
          if (gen !== generation.current) return;
          if (!url) {
            release();
            setState((s) => ({ ...s, loading: null, missing: new Set(s.missing).add(key) }));
            return;
          }
          setState((s) => {
            const missing = new Set(s.missing);
            missing.delete(key);
            return { ...s, loading: null, playing: key, missing };
          });
          const a = new Audio(url);
          audio.current = a;
          const end = () => {
            if (audio.current !== a) return;
            audio.current = null;
            release();
            setState((s) => ({ ...s, playing: null }));
          };
          a.onplaying = () => {
            if (audio.current === a && !held.current) {
              held.current = true;
              takeHold();
            }
          };
          a.onended = end;
          a.onerror = end;
          a.play().catch(end);
        },
        () => {
          if (gen !== generation.current) return;
          release();
          setState((s) => ({ ...s, loading: null, missing: new Set(s.missing).add(key) }));
        },
      );
    },
    [state.playing, state.loading, stop, halt],
  );

  // Leaving the view stops the sample and releases the hold.
  useEffect(() => () => stop(), [stop]);

  return { ...state, toggle, stop };
}
