// The 60-day limit on a session that was never signed in anew: after it the
// user signs in again in the browser. Pure arithmetic here; the back end reads
// the clock and the vault.

export const SESSION_CAP_S = 60 * 86_400;
/** Sign-in times this far in the future still count (clock skew). */
export const CLOCK_SKEW_S = 60;

export function nowSeconds(nowMs: number = Date.now()): number {
  return Math.floor(nowMs / 1000);
}

/** The JSON payload of a JWT, or null when it cannot be read. */
export function jwtPayload(token: string): Record<string, unknown> | null {
  try {
    const part = token.split(".")[1];
    if (!part) return null;
    let b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4 !== 0) b64 += "=";
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const value: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The earliest positive "amr" timestamp of an access token: when the user last signed in. */
export function tokenSignInTime(accessToken: string): number | null {
  const payload = jwtPayload(accessToken);
  const amr = payload?.amr;
  if (!Array.isArray(amr)) return null;
  let best: number | null = null;
  for (const entry of amr) {
    const t = entry && typeof entry === "object" ? (entry as { timestamp?: unknown }).timestamp : undefined;
    if (typeof t === "number" && Number.isFinite(t) && t > 0 && (best === null || t < best)) best = t;
  }
  return best;
}

/** Whether a session whose sign-in happened at `signInAt` has passed the cap at `now` (both unix seconds). */
export function pastCap(signInAt: number, now: number): boolean {
  return signInAt <= now + CLOCK_SKEW_S && now - signInAt > SESSION_CAP_S;
}

/** A stored "vt-session-start" value as a usable time, or null. */
export function storedStart(text: string | null | undefined): number | null {
  if (text == null) return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}
