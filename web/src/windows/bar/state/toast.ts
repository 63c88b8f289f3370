// The bar's toast: one line under the island; a newer one replaces it, and it
// goes TOAST_MS after the last one was shown. Other windows show one through
// "vt://toast": "link-copied" names the events link, any other text shows as
// it is.
import { useEffect, useState } from "react";
import { inShell } from "../../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../../platform/events";
import { uiText } from "../../../platform/i18n/locale";
import { createStore, type ReadableStore } from "../../../platform/store";

export const TOAST_MS = 2600;

export interface Toast {
  /** The line shown now, or none. */
  line: ReadableStore<string | null>;
  show: (text: string) => void;
}

/** The bar's toast for the life of the page: the same store and function throughout. */
export function useToast(): Toast {
  const [toast] = useState(() => {
    const line = createStore<string | null>(null);
    let timer: ReturnType<typeof setTimeout> | null = null;
    return {
      line,
      show: (text: string) => {
        line.set(text);
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => line.set(null), TOAST_MS);
      },
      dispose: () => void (timer && clearTimeout(timer)),
    };
  });
  useEffect(() => toast.dispose, [toast]);
  useNativeEvents(
    (subs) => {
      if (!inShell) return;
      subs.add(NativeEvents.onToast((t) => toast.show(t === "link-copied" ? uiText("bar.link.copied") : String(t))));
    },
    [toast],
  );
  return toast;
}
