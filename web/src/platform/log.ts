// Short diagnostic records from the views, scrubbed of anything that looks
// like a credential or an e-mail address, queued per window and sent in small
// batches to the web application so that support can see what happened.

export type LogLevel = "info" | "warn" | "error";

export interface LogRecord {
  level: LogLevel;
  event: string;
  message: string;
  context: Record<string, string | number | boolean | null>;
  ts: string;
}

export interface ClientLogConfig {
  webUrl: string;
  token: () => Promise<string | null | undefined>;
  appVersion: string;
}

export const QUEUE_LIMIT = 100;
export const BATCH_SIZE = 20;
export const SEND_DELAY_MS = 5000;
export const POST_TIMEOUT_MS = 10_000;
const EVENT_MAX = 80;
const MESSAGE_MAX = 500;
const CONTEXT_MEMBERS = 20;
const CONTEXT_TEXT_MAX = 300;

/**
 * The batch's "os" member as the web application's log endpoint takes it: the
 * same text from every build of the application, whatever system it runs on
 * (the endpoint knows the one value; a batch it refuses is lost unseen, since
 * its answer is not read).
 */
export const CLIENT_OS = "windows";

// Context members whose name says they carry a credential are dropped whole.
const SECRET_NAME =
  /token|secret|password|passwd|key|auth|cookie|email|e-mail|bearer|jwt|refresh|otp|passcode|verifier|handoff|hand_off|magic|sign_?in_?code|login_?code|verification/i;

const JWT = /eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g;
// Starting only where a run of address characters starts finds the same
// addresses, without retrying every position of a long run that has no "@".
const EMAIL = /(?<![A-Za-z0-9_.+-])[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.-]+/g;
const BEARER = /(bearer)(\s+)\S+/gi;
// Credentials that are not signed tokens. Sign-in callbacks carry codes and
// tokens as link parameters (query or fragment); refresh tokens and code
// verifiers also travel as named values in JSON or key=value text.
const LINK_PARAM =
  /([?&#](?:refresh_token|access_token|provider_token|provider_refresh_token|id_token|token|token_hash|code|code_verifier|otp|ticket|nonce|handoff|handoff_token|one_time_token|ott)=)[^&#\s"'<>]+/gi;
const NAMED_VALUE =
  /(\b(?:refresh_token|refreshToken|access_token|accessToken|provider_token|provider_refresh_token|id_token|token_hash|code_verifier|codeVerifier|otp|token)"?\s*[=:]\s*"?)[^\s&#"',;}]+/g;
// One-time hand-off and sign-in links: everything after the path goes, and a
// long random path segment (the link's own secret) too.
const SENSITIVE_LINK =
  /\b((?:https?|velmora):\/\/[^\s"'<>?#]*(?:handoff|hand-off|auth|callback|magic|login|signin|sign-in|verify|otp)[^\s"'<>?#]*)[?#][^\s"'<>]*/gi;
const SECRET_SEGMENT =
  /(\/\/[^\s"'<>]*?\/)(?=[A-Za-z0-9_-]{24,}(?:[/?#\s"'<>]|$))(?=[A-Za-z_-]*\d)(?=[0-9_-]*[A-Za-z])[A-Za-z0-9_-]{24,}/g;

export function scrubText(text: string): string {
  return text
    .replace(JWT, "[jwt]")
    .replace(EMAIL, "[email]")
    .replace(BEARER, (_m, word: string, space: string) => `${word}${space}[redacted]`)
    .replace(SENSITIVE_LINK, (_m, link: string) => `${link}?[redacted]`)
    .replace(LINK_PARAM, (_m, name: string) => `${name}[redacted]`)
    .replace(NAMED_VALUE, (_m, name: string) => `${name}[redacted]`)
    .replace(SECRET_SEGMENT, (_m, before: string) => `${before}[redacted]`);
}

export function scrubContext(ctx: Record<string, unknown> | null | undefined): LogRecord["context"] {
  const out: LogRecord["context"] = {};
  if (!ctx || typeof ctx !== "object") return out;
  for (const [name, value] of Object.entries(ctx).slice(0, CONTEXT_MEMBERS)) {
    if (SECRET_NAME.test(name)) continue;
    if (value === undefined || value === null) out[name] = null;
    else if (typeof value === "number" || typeof value === "boolean") out[name] = value;
    else if (typeof value === "string") out[name] = scrubText(value).slice(0, CONTEXT_TEXT_MAX);
  }
  return out;
}

interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(id: unknown): void;
  now(): number;
}

type Fetch = (url: string, init: RequestInit) => Promise<unknown>;

/** The page's log; one per window. */
export class ClientLog {
  private queue: LogRecord[] = [];
  private config: ClientLogConfig | null = null;
  private timer: unknown = null;

  constructor(
    private readonly fetchFn: Fetch = (url, init) => fetch(url, init),
    private readonly timers: Timers = {
      set: (fn, ms) => setTimeout(fn, ms),
      clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
    },
  ) {}

  configure(config: ClientLogConfig | null): void {
    this.config = config;
  }

  log(level: LogLevel, event: string, message: string, context: Record<string, unknown> = {}): void {
    try {
      this.queue.push({
        level,
        event: scrubText(String(event)).slice(0, EVENT_MAX),
        message: scrubText(String(message)).slice(0, MESSAGE_MAX),
        context: scrubContext(context),
        ts: new Date(this.timers.now()).toISOString(),
      });
      if (this.queue.length > QUEUE_LIMIT) this.queue.splice(0, this.queue.length - QUEUE_LIMIT);
      if (this.timer === null) this.schedule();
    } catch {
      // Logging never fails its caller.
    }
  }

  /** Records waiting to be sent, oldest first. */
  pending(): readonly LogRecord[] {
    return this.queue;
  }

  private schedule(): void {
    this.timer = this.timers.set(() => void this.send(), SEND_DELAY_MS);
  }

  private async send(): Promise<void> {
    this.timer = null;
    const cfg = this.config;
    if (!cfg || !cfg.webUrl || this.queue.length === 0) return;
    let token: string | null | undefined;
    try {
      token = await cfg.token();
    } catch {
      return;
    }
    if (!token) return;
    const entries = this.queue.splice(0, BATCH_SIZE);
    const url = `${cfg.webUrl.replace(/\/+$/, "")}/api/logs`;
    const body = JSON.stringify({ entries, app_version: cfg.appVersion, os: CLIENT_OS });
    const abort = typeof AbortController === "undefined" ? null : new AbortController();
    const limit = this.timers.set(() => abort?.abort(), POST_TIMEOUT_MS);
    try {
      await this.fetchFn(url, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body,
        signal: abort?.signal,
      });
    } catch {
      // A lost batch is dropped: diagnostics must never pile up behind a dead network.
    } finally {
      this.timers.clear(limit);
    }
    if (this.queue.length > 0 && this.timer === null) this.schedule();
  }
}

const pageLog = new ClientLog();

export function configureClientLog(config: ClientLogConfig | null): void {
  pageLog.configure(config);
}

export function clientLog(
  level: LogLevel,
  event: string,
  message: string,
  context: Record<string, unknown> = {},
): void {
  pageLog.log(level, event, message, context);
}
