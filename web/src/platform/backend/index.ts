// The page's one back-end object: the hosted back end when it is configured,
// else the demo back end (development builds and pages outside the
// application); a release build without configuration gets neither.
import { MockBackend } from "./mock";
import { SupabaseBackend, type BackendMode } from "./supabase";

export type { BackendMode } from "./supabase";
export { SupabaseBackend } from "./supabase";
export { MockBackend, DEMO_EMAIL, DEMO_TOKEN } from "./mock";
export { parseAuthCallback, type AuthCallback } from "./authCallback";
export type * from "./records";
export type { OrgBrand, OrgContext } from "./org";

export type Backend = SupabaseBackend | MockBackend;

export function backendMode(url: string, anonKey: string, releaseBuild: boolean): BackendMode {
  const u = url ?? "";
  if (u.startsWith("http") && !u.includes("<") && (anonKey ?? "").length > 20) return "supabase";
  return releaseBuild ? "unconfigured" : "mock";
}

let instance: Backend | null = null;

/** The page's back end, made on the first call; later calls get that same object. */
export function getBackend(url: string, anonKey: string): Backend {
  if (!instance) {
    instance = backendMode(url, anonKey, false) === "supabase" ? new SupabaseBackend(url, anonKey) : new MockBackend();
  }
  return instance;
}
