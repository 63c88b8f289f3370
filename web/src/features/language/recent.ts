// The languages the user picked last (at most three, newest first), shared by
// every picker of every window through localStorage.

import { useEffect, useState } from "react";

export const RECENT_KEY = "vt-lang-recent";
/** The window event that tells the other pickers of this page the list changed. */
export const RECENT_EVENT = "vt-lang-recent";
const LIMIT = 3;

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readRecentLanguages(s: Pick<Storage, "getItem"> | null = storage()): string[] {
  try {
    const v: unknown = JSON.parse(s?.getItem(RECENT_KEY) ?? "[]");
    if (!Array.isArray(v) || !v.every((x) => typeof x === "string")) return [];
    return (v as string[]).slice(0, LIMIT);
  } catch {
    return [];
  }
}

export function pushRecentLanguage(code: string): void {
  if (!code || code === "auto") return;
  const list = [code, ...readRecentLanguages().filter((c) => c !== code)].slice(0, LIMIT);
  try {
    storage()?.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // Without storage the list is simply not remembered.
  }
  if (typeof window !== "undefined") window.dispatchEvent(new Event(RECENT_EVENT));
}

export function useRecentLanguages(): string[] {
  const [list, setList] = useState(() => readRecentLanguages());
  useEffect(() => {
    const refresh = () => setList(readRecentLanguages());
    const onStorage = (e: StorageEvent) => {
      if (e.key === RECENT_KEY) refresh();
    };
    window.addEventListener(RECENT_EVENT, refresh);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(RECENT_EVENT, refresh);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  return list;
}
