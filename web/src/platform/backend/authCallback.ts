// Sign-in callback links ("velmora://auth/callback…") as the browser hands
// them back to the application after a sign-in finished on the web.

export type AuthCallback =
  | { kind: "ignore" }
  | { kind: "error"; error: string }
  | { kind: "code"; code: string; flowId?: string }
  | { kind: "tokens"; accessToken: string; refreshToken: string };

/** The error of a callback link that carries bare tokens instead of a code. */
export const TOKEN_LINK_REFUSED = "sign-in links with tokens are not accepted; start the sign-in again";

/**
 * The error of a callback link that no sign-in waits for (it came after its
 * ten minutes, or after the application was restarted): the user asks for a
 * new link rather than wondering why nothing happened.
 */
export const SIGNIN_LINK_STALE = "sign-in link expired: no sign-in waits for it";

const FLOW_ID = /^[0-9a-f]{32}$/;

function params(text: string): URLSearchParams {
  try {
    return new URLSearchParams(text);
  } catch {
    return new URLSearchParams();
  }
}

export function parseAuthCallback(link: string): AuthCallback {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { kind: "ignore" };
  }
  if (url.protocol !== "velmora:") return { kind: "ignore" };
  // Custom schemes keep "auth" as the host in some engines and as the first
  // path segment in others; the joined text is the same either way.
  let where = (url.host + url.pathname).replace(/^\/+/, "");
  while (where.endsWith("/")) where = where.slice(0, -1);
  if (where !== "auth/callback") return { kind: "ignore" };

  const query = params(url.search);
  const fragment = params(url.hash.startsWith("#") ? url.hash.slice(1) : url.hash);
  const error =
    [query.get("error_description"), query.get("error"), fragment.get("error_description"), fragment.get("error")].find(
      (v) => v != null && v !== "",
    ) ?? "";
  if (error) return { kind: "error", error };

  const code = query.get("code");
  if (code) {
    const flow = query.get("sb_flow_id") ?? "";
    return FLOW_ID.test(flow) ? { kind: "code", code, flowId: flow } : { kind: "code", code };
  }
  const accessToken = fragment.get("access_token");
  const refreshToken = fragment.get("refresh_token");
  if (accessToken && refreshToken) return { kind: "tokens", accessToken, refreshToken };
  return { kind: "error", error: "missing code" };
}
