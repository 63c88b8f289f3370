// Calls to the web application's JSON API: one "/" between base and path, a
// bearer token where the user is needed, and time limits on reads so that a
// hanging server never leaves a view waiting forever.

export const READ_LIMIT_MS = 10_000;

export function webBase(base: string): string {
  let b = (base ?? "").trim();
  while (b.endsWith("/")) b = b.slice(0, -1);
  return b;
}

/** base + "/" + path, exactly one "/" between them; an empty base fails. */
export function webJoin(base: string, path: string): string {
  const b = webBase(base);
  if (!b) throw new Error("VELMORA_WEB_URL not set");
  return b + "/" + path.replace(/^\/+/, "");
}

export function withQuery(url: string, query: Record<string, string>): string {
  const q = new URLSearchParams(query).toString();
  return q ? `${url}?${q}` : url;
}

export interface WebRequest {
  method?: string;
  headers?: Record<string, string>;
  json?: unknown;
  body?: BodyInit;
  /** Milliseconds after which the request is aborted; none: no limit. */
  limitMs?: number;
}

/** Statuses whose reply never has a body. */
const NO_BODY = new Set([101, 204, 205, 304]);

/**
 * fetch with an optional time limit that covers the whole reply, its body
 * included: a server that sends its headers and then stalls fails at the
 * limit too. With a limit, the reply comes back already read (the body is
 * in memory); the timer is cleared when the call ends either way.
 */
export async function webFetch(url: string, req: WebRequest = {}): Promise<Response> {
  const headers: Record<string, string> = { ...(req.headers ?? {}) };
  let body = req.body;
  if (req.json !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(req.json);
  }
  const ctl = req.limitMs ? new AbortController() : null;
  const timer = ctl ? setTimeout(() => ctl.abort(), req.limitMs) : null;
  try {
    const res = await fetch(url, { method: req.method ?? "GET", headers, body, signal: ctl?.signal });
    if (!ctl) return res;
    const whole = await res.arrayBuffer();
    return new Response(NO_BODY.has(res.status) ? null : whole, {
      status: res.status,
      statusText: res.statusText,
      headers: res.headers,
    });
  } finally {
    if (timer) clearTimeout(timer);
  }
}

/** The body as JSON; an unreadable body counts as {}. */
export async function replyJson(res: Response): Promise<Record<string, unknown>> {
  try {
    const v: unknown = await res.json();
    return v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/**
 * The common reply rule: the JSON body on success; otherwise fail with the
 * body's error field as text, else "HTTP " + status.
 */
export async function replyRule(res: Response): Promise<Record<string, unknown>> {
  const body = await replyJson(res);
  if (!res.ok) {
    const err = body.error;
    throw new Error(err != null && err !== "" ? String(err) : `HTTP ${res.status}`);
  }
  return body;
}

export function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}
