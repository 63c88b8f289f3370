// The bar's toast: one line under the island; a newer one replaces it, and it
// goes TOAST_MS after the last one was shown. Other windows show one through
// "vt://toast": "link-copied" names the events link, any other text shows as
// it is.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell } from "../../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../../platform/events";
import { uiText } from "../../../platform/i18n/locale";

export const TOAST_MS = 2600;

export function useToast(): { toast: string | null; showToast: (text: string) => void } {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((text: string) => {
    setToast(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(NativeEvents.onToast((t) => showToast(t === "link-copied" ? uiText("bar.link.copied") : String(t))));
  }, []);
  return { toast, showToast };
}
