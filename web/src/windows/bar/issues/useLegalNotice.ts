// Whether the user must accept new terms before translating, and opening the
// page where they do.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell } from "../../../platform/bridge";
import { openTermsPage } from "../../../features/account";

export const LEGAL_POLL_MS = 300_000;
export const LEGAL_FOCUS_MIN_MS = 10_000;
export const LEGAL_WATCH_MS = 8_000;
export const LEGAL_WATCH_LIMIT_MS = 600_000;

export interface LegalAccount {
  user: unknown | null;
  webUrl: string;
  backend: {
    legalStatus?: (webUrl: string) => Promise<{ pending: number } | null>;
    webHandoffUrl?: (webUrl: string, next: string) => Promise<string>;
  } | null;
}

export function useLegalNotice(
  account: LegalAccount,
  errorCode: string,
): { show: boolean; open: () => void; dismiss: () => void } {
  const [pending, setPending] = useState(
    () => !inShell && typeof location !== "undefined" && new URLSearchParams(location.search).get("legal") === "1",
  );
  const [dismissed, setDismissed] = useState(false);
  const lastQuery = useRef(0);
  const acct = useRef(account);
  acct.current = account;
  const query = useCallback(async (): Promise<boolean | null> => {
    const a = acct.current;
    if (!a.user || !a.backend?.legalStatus) return null;
    lastQuery.current = Date.now();
    try {
      const r = await a.backend.legalStatus(a.webUrl);
      if (!r) return null;
      const p = r.pending > 0;
      setPending(p);
      return p;
    } catch {
      return null; // the notice stays as it was
    }
  }, []);

  const signedIn = !!account.user;
  const canQuery = signedIn && !!account.backend?.legalStatus;
  useEffect(() => {
    if (!signedIn && inShell) setPending(false);
  }, [signedIn]);
  useEffect(() => {
    if (!canQuery) return;
    void query();
    const t = setInterval(() => void query(), LEGAL_POLL_MS);
    const again = () => {
      if (Date.now() - lastQuery.current >= LEGAL_FOCUS_MIN_MS) void query();
    };
    // The pointer entering the window: the root element hears it (the document
    // itself is no element, and entry events do not bubble).
    const root = document.documentElement;
    window.addEventListener("focus", again);
    root.addEventListener("pointerenter", again);
    return () => {
      clearInterval(t);
      window.removeEventListener("focus", again);
      root.removeEventListener("pointerenter", again);
    };
  }, [canQuery, query]);

  useEffect(() => {
    if (errorCode === "legal_required") {
      setPending(true);
      setDismissed(false);
    }
  }, [errorCode]);

  const watch = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => void (watch.current && clearInterval(watch.current)), []);

  const open = useCallback(() => {
    const a = acct.current;
    void openTermsPage(a);
    if (watch.current) clearInterval(watch.current);
    const started = Date.now();
    watch.current = setInterval(async () => {
      const p = await query();
      if (p === false || Date.now() - started >= LEGAL_WATCH_LIMIT_MS) {
        if (watch.current) clearInterval(watch.current);
        watch.current = null;
      }
    }, LEGAL_WATCH_MS);
  }, [query]);

  return { show: pending && !dismissed, open, dismiss: useCallback(() => setDismissed(true), []) };
}
