// What stands between the user and a running translation, as one current
// "start issue": no server free (retried on a schedule, then given up), a server
// that is still coming up, a network that blocks the connection, a refused
// session, a microphone that cannot be opened, the same room joined elsewhere.
// Pure rules here; the hook in ./useStartIssue keeps the counters and timers.
import type { TextKey } from "../../../platform/i18n/texts";
import { roomErrorKey } from "../../../features/meetings";

export const RETRY_DELAYS_S = [15, 15, 30, 30, 60] as const;
export const MAX_RETRIES = RETRY_DELAYS_S.length;
export const SLOW_AFTER_MS = 20_000;
export const STARTING_FLOOR_S = 720;

export type NetKind = "tls" | "html" | "timeout" | "other";

export type StartIssue =
  | { kind: "retrying"; secondsLeft: number; attempt: number; max: number }
  | { kind: "gave_up"; attempts: number }
  | { kind: "mic"; device: string }
  | { kind: "unauthorized" }
  | { kind: "org_blocked" }
  | { kind: "legal" }
  | { kind: "error"; code: string; detail: string; ref: string }
  | { kind: "blocked"; netKind: NetKind; host: string }
  | { kind: "starting"; etaS: number; elapsedS: number }
  | { kind: "slow"; detail: string };

export type IssueKind = StartIssue["kind"];
export type IssueClass = "no_server" | "unauthorized" | "org_blocked" | "legal" | "error";

export function issueClass(code: string): IssueClass {
  if (code === "no_server") return "no_server";
  if (code === "unauthorized" || code === "auth_required") return "unauthorized";
  if (code === "org_blocked") return "org_blocked";
  if (code === "legal_required") return "legal";
  return "error";
}

/** The delay before automatic start number `attempt` (1-based), or null when the retries ran out. */
export function retryDelayMs(attempt: number): number | null {
  const s = RETRY_DELAYS_S[attempt - 1];
  return s === undefined ? null : s * 1000;
}

/** How long a server that announced an ETA may take before the start is given up. */
export function startingTimeoutS(etaS: number): number {
  return Math.max(STARTING_FLOOR_S, Math.ceil(Math.max(etaS, 0) * 2 + 120));
}

/** Seconds left of a start coming up, for the ETA line. */
export function startTimeLeftS(etaS: number, elapsedS: number): number {
  return Math.max(1, Math.ceil(Math.max(1, etaS) - elapsedS));
}

/** "V-" and four upper-case hexadecimal digits of a random 16-bit number. */
export function newRef(random: () => number = () => crypto.getRandomValues(new Uint16Array(1))[0]! / 65536): string {
  const n = Math.floor(random() * 65536) & 0xffff;
  return `V-${n.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** The tag "[feature_…]" at the end of an org-blocked error text, else empty. */
export function orgServerCode(error: string): string {
  const m = /\[(feature_[a-z_]+)\]\s*$/.exec(error);
  return m ? m[1]! : "";
}

// ---- reading the engine ---------------------------------------------------------

export interface SessionLike {
  state?: string;
  detail?: string;
}
export interface IssueSessions {
  room?: SessionLike | null;
  out?: SessionLike | null;
  in?: SessionLike | null;
}

export function laneState(s: IssueSessions): string | null {
  return s.room?.state || s.out?.state || s.in?.state || null;
}

export function sessionDetail(s: IssueSessions): string {
  if (s.room) return s.room.detail ?? "";
  if (s.out?.state === "ready" && s.in) return s.in.detail ?? "";
  if (s.out) return s.out.detail ?? "";
  return "";
}

/** The N of the first detail (room, out, in) that reads "starting:N". */
export function serverEta(s: IssueSessions): number | null {
  for (const x of [s.room, s.out, s.in]) {
    const m = /^starting:(\d+)$/.exec(x?.detail ?? "");
    if (m) return Number(m[1]);
  }
  return null;
}

export const waitingApproval = (s: IssueSessions): boolean => (s.room?.detail ?? "").startsWith("approval:");

export type ConnectionState = "idle" | "ready" | "connecting";

export function connectionState(status: string, passthrough: boolean, s: IssueSessions): ConnectionState {
  const lane = laneState(s);
  if (status !== "running" || passthrough || !lane || waitingApproval(s)) return "idle";
  return lane === "ready" ? "ready" : "connecting";
}

/** "blocked:K:H" with a known kind K and the host H (the rest). */
export function parseBlocked(detail: string): { netKind: NetKind; host: string } | null {
  const m = /^blocked:(tls|html|timeout|other):(.*)$/s.exec(detail);
  return m ? { netKind: m[1] as NetKind, host: m[2]! } : null;
}

// ---- the issue -----------------------------------------------------------------------

export interface IssueInputs {
  status: string;
  errorCode: string;
  error: string;
  micIssue: { kind: string; device: string } | null;
  sessions: IssueSessions;
  dismissed: boolean;
  retryAt: number | null;
  attempt: number;
  gaveUp: boolean;
  starting: { etaS: number; since: number } | null;
  connectingSince: number | null;
  ref: string;
  now: number;
}

export function deriveIssue(x: IssueInputs): StartIssue | null {
  if (x.dismissed) return null;
  if (x.retryAt !== null) {
    return {
      kind: "retrying",
      secondsLeft: Math.max(0, Math.ceil((x.retryAt - x.now) / 1000)),
      attempt: x.attempt,
      max: MAX_RETRIES,
    };
  }
  if (x.gaveUp) return { kind: "gave_up", attempts: MAX_RETRIES };
  if (x.status === "error" && x.errorCode === "mic_unavailable") return { kind: "mic", device: "" };
  if (x.status === "running" && x.micIssue?.kind === "unavailable")
    return { kind: "mic", device: x.micIssue.device ?? "" };
  if (x.status === "error") {
    const cls = issueClass(x.errorCode);
    if (cls === "no_server") return { kind: "gave_up", attempts: MAX_RETRIES };
    if (cls === "unauthorized" || cls === "org_blocked" || cls === "legal") return { kind: cls };
    return { kind: "error", code: x.errorCode, detail: x.error || x.errorCode, ref: x.ref };
  }
  if (x.status === "running") {
    const blocked = parseBlocked(sessionDetail(x.sessions));
    if (blocked) return { kind: "blocked", ...blocked };
    if (x.starting)
      return {
        kind: "starting",
        etaS: x.starting.etaS,
        elapsedS: Math.max(0, Math.floor((x.now - x.starting.since) / 1000)),
      };
    if (x.connectingSince !== null && x.now - x.connectingSince >= SLOW_AFTER_MS)
      return { kind: "slow", detail: sessionDetail(x.sessions) };
  }
  return null;
}

const ATTENTION: ReadonlySet<IssueKind> = new Set([
  "gave_up",
  "error",
  "unauthorized",
  "org_blocked",
  "mic",
  "blocked",
]);
export const issueNeedsAttention = (i: StartIssue | null | undefined): boolean => !!i && ATTENTION.has(i.kind);

// ---- text keys ---------------------------------------------------------------------

export function startErrorKey(code: string): TextKey {
  const room = roomErrorKey(code);
  if (room) return room;
  if (code === "not_configured") return "start.error.unavailable";
  if (code === "room_in_use") return "engine.error.room_in_use";
  return "start.error.generic";
}

export function issueStatusKey(i: StartIssue): TextKey {
  switch (i.kind) {
    case "unauthorized":
      return "start.status.signIn";
    case "org_blocked":
      return "start.status.openAccount";
    case "mic":
      return "start.status.mic";
    case "blocked":
      return "start.status.blocked";
    case "retrying":
    case "starting":
      return "start.status.waiting";
    case "slow":
      return "start.status.slow";
    case "error":
      return i.code === "replaced" ? "issue.replaced.action" : "start.status.error";
    default:
      return "start.status.error";
  }
}

/** The key and its values for an issue's tooltip. */
export function issueTitle(i: StartIssue): [TextKey, Record<string, unknown>?] {
  switch (i.kind) {
    case "retrying":
      return ["start.noServer", { s: i.secondsLeft }];
    case "gave_up":
      return ["start.noServer.gaveUp"];
    case "unauthorized":
      return ["start.unauthorized"];
    case "org_blocked":
      return ["start.orgBlocked"];
    case "legal":
      return ["legal.notice.title"];
    case "slow":
      return ["start.slow"];
    case "starting":
      return ["start.status.waiting"];
    case "mic":
      return ["issue.mic.title"];
    case "blocked":
      return ["issue.blocked.title"];
    case "error":
      return [startErrorKey(i.code)];
  }
}
