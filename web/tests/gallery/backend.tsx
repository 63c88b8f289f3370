// A page that only the browser tests open: it hands the back-end modules to
// the test, which runs them in Chromium against intercepted network routes.
import { parseAuthCallback } from "../../src/platform/backend/authCallback";
import { SupabaseBackend } from "../../src/platform/backend/supabase";
import { pastCap, tokenSignInTime } from "../../src/platform/backend/sessionCap";
import type { Kv } from "../../src/platform/backend/kv";

function memoryKv(init: Record<string, string> = {}) {
  const map = new Map(Object.entries(init));
  const kv: Kv & { dump(): Record<string, string> } = {
    get: async (k) => map.get(k) ?? null,
    set: async (k, v) => void map.set(k, v),
    remove: async (k) => void map.delete(k),
    dump: () => Object.fromEntries(map),
  };
  return kv;
}

const api = {
  parseAuthCallback,
  pastCap,
  tokenSignInTime,
  memoryKv,
  backend: (kv: Kv, nowMs?: number | (() => number)) =>
    new SupabaseBackend(
      "https://sb.test",
      "anon-key-anon-key-anon-key",
      kv,
      nowMs === undefined ? Date.now : typeof nowMs === "function" ? nowMs : () => nowMs,
    ),
};

declare global {
  interface Window {
    __backend?: typeof api;
  }
}
window.__backend = api;
document.getElementById("root")!.dataset.ready = "1";
