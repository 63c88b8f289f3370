// The bar's toast: one line under the island; a newer one replaces it, and it
// goes TOAST_MS after the last one was shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { TOAST_MS } from "./rules";

export function useToast(): { toast: string | null; showToast: (text: string) => void } {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((text: string) => {
    setToast(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { toast, showToast };
}

export function Toast({ text }: { text: string }) {
  return (
    <div className="flex w-[660px] justify-center pt-2">
      <div
        data-hit=""
        data-toast=""
        className="flex h-[30px] items-center gap-2 rounded-full bg-black px-3.5 text-caption text-white"
      >
        <span className="size-1.5 rounded-full bg-accent" />
        <span>{text}</span>
      </div>
    </div>
  );
}
