// The page's one back-end object: the hosted back end when it is configured,
// else the demo back end (development builds and pages outside the
// application); a release build without configuration gets neither.
import type { MockBackend } from "./mock";
import type { BackendMode, SupabaseBackend } from "./supabase";

export type { BackendMode } from "./supabase";
export { parseAuthCallback, type AuthCallback } from "./authCallback";
export type * from "./records";
export type { OrgBrand, OrgContext } from "./org";

export type Backend = SupabaseBackend | MockBackend;

export function backendMode(url: string, anonKey: string, releaseBuild: boolean): BackendMode {
  const u = url ?? "";
  if (u.startsWith("http") && !u.includes("<") && (anonKey ?? "").length > 20) return "supabase";
  return releaseBuild ? "unconfigured" : "mock";
}

let instance: Promise<Backend> | null = null;

/**
 * The page's back end, made on the first call; later calls get that same
 * object. Each back end's code is loaded only when it is the page's (the
 * hosted one when it is configured, else the demo one), so a page's first
 * load carries neither.
 */
export function getBackend(url: string, anonKey: string): Promise<Backend> {
  instance ??=
    backendMode(url, anonKey, false) === "supabase"
      ? import("./supabase").then(({ SupabaseBackend }) => new SupabaseBackend(url, anonKey))
      : import("./mock").then(({ MockBackend }) => new MockBackend());
  return instance;
}
