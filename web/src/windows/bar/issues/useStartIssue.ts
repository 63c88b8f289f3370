// The current start issue of the bar, with its counters and timers: automatic
// starts after "no_server" on the retry schedule, giving up, the time-out of a
// server that never comes up, and the slow-connection notice.
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { clientLog, type LogLevel } from "../../../platform/log";
import {
  connectionState,
  deriveIssue,
  issueClass,
  laneState,
  MAX_RETRIES,
  newRef,
  orgServerCode,
  retryDelayMs,
  serverEta,
  startingTimeoutS,
  type IssueSessions,
  type StartIssue,
} from "./startIssue";

export interface IssueEngine {
  state: {
    status: string;
    errorCode?: string;
    error?: string;
    passthrough?: boolean;
    micIssue?: { kind: string; device: string } | null;
  };
  sessions: IssueSessions;
  start: () => Promise<unknown> | unknown;
  stop: () => Promise<unknown> | unknown;
}

export type IssueLog = (level: LogLevel, event: string, message: string, context?: Record<string, unknown>) => void;

interface Memory {
  attempt: number;
  retryAt: number | null;
  /** An automatic start is on its way: its error status is not yet the give-up. */
  retryInFlight: boolean;
  gaveUp: boolean;
  dismissed: boolean;
  connectingSince: number | null;
  starting: { etaS: number; since: number } | null;
  ref: string;
  lastBlocked: string;
}

const fresh = (): Memory => ({
  attempt: 0,
  retryAt: null,
  retryInFlight: false,
  gaveUp: false,
  dismissed: false,
  connectingSince: null,
  starting: null,
  ref: "",
  lastBlocked: "",
});

export interface StartIssueApi {
  issue: StartIssue | null;
  cancel: () => void;
  noteManualStart: () => void;
}

export function useStartIssue(engine: IssueEngine, log: IssueLog = clientLog): StartIssueApi {
  const mem = useRef<Memory>(fresh());
  // The status pair last folded in: a render that sees a newer pair shows no
  // issue until the pair is folded in (before the page paints).
  const folded = useRef<string | null>(null);
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const [now, setNow] = useState(() => Date.now());
  const engineRef = useRef(engine);
  engineRef.current = engine;
  const logRef = useRef(log);
  logRef.current = log;

  const status = engine.state.status;
  const code = engine.state.errorCode ?? "";
  const error = engine.state.error ?? "";
  const passthrough = engine.state.passthrough === true;
  const eta = serverEta(engine.sessions);
  const lane = laneState(engine.sessions);
  const conn = connectionState(status, passthrough, engine.sessions);

  // Status changes are folded in before the page paints, so no stale issue flashes.
  useLayoutEffect(() => {
    const m = mem.current;
    folded.current = `${status}|${code}`;
    m.retryInFlight = false;
    if (status === "starting") m.retryAt = null;
    if (status === "error" && code && !m.dismissed) {
      const cls = issueClass(code);
      const t = Date.now();
      if (cls === "no_server") {
        m.attempt += 1;
        const delay = retryDelayMs(m.attempt);
        if (delay !== null) {
          m.retryAt = t + delay;
        } else {
          m.retryAt = null;
          m.gaveUp = true;
          logRef.current("error", "engine.no_server_gave_up", `no translation server after ${MAX_RETRIES} retries`, {
            retries: m.attempt - 1,
          });
        }
      } else {
        m.retryAt = null;
        m.gaveUp = false;
        m.attempt = 0;
        if (cls === "error") {
          m.ref = newRef();
          if (code === "replaced")
            logRef.current("info", "sala.replaced", "joined from another device", { ref: m.ref });
          else logRef.current("error", "engine.start_failed", error || code, { code, ref: m.ref });
        } else if (cls === "unauthorized") {
          logRef.current("warn", "engine.unauthorized", "session ticket refused (401)", { code });
        } else if (cls === "org_blocked") {
          logRef.current("warn", "engine.org_blocked", "session ticket refused by the company (403)", {
            code,
            server_code: orgServerCode(error),
          });
        }
      }
      setNow(t);
    }
    bump();
  }, [status, code]); // eslint-disable-line react-hooks/exhaustive-deps -- runs on a change of status or code only

  // The server coming up.
  useLayoutEffect(() => {
    const m = mem.current;
    if (status !== "running" || lane === "ready") {
      if (m.starting) {
        m.starting = null;
        bump();
      }
      return;
    }
    if (eta !== null && m.starting?.etaS !== eta) {
      m.starting = { etaS: eta, since: m.starting?.since ?? Date.now() };
      setNow(Date.now());
      bump();
    }
  }, [status, eta, lane]);

  // The lanes connecting.
  useLayoutEffect(() => {
    const m = mem.current;
    if (conn === "ready") {
      m.attempt = 0;
      m.gaveUp = false;
      m.retryAt = null;
      m.connectingSince = null;
    } else if (conn === "connecting") {
      if (m.connectingSince === null) {
        m.connectingSince = Date.now();
        setNow(m.connectingSince);
      }
    } else {
      m.connectingSince = null;
    }
    bump();
  }, [conn]);

  const m = mem.current;

  // The automatic start.
  useEffect(() => {
    if (m.retryAt === null) return;
    const at = m.retryAt;
    const timer = setTimeout(
      () => {
        if (mem.current.retryAt !== at) return;
        mem.current.retryAt = null;
        mem.current.retryInFlight = true;
        bump();
        Promise.resolve(engineRef.current.start()).finally(() => {
          if (mem.current.retryInFlight) {
            mem.current.retryInFlight = false;
            bump();
          }
        });
      },
      Math.max(0, at - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [m.retryAt]);

  // A server that never comes up is given up.
  useEffect(() => {
    const s = m.starting;
    if (!s) return;
    const timer = setTimeout(
      () => {
        if (mem.current.starting !== s) return;
        logRef.current("error", "engine.starting_timeout", "server did not come up after its ETA", { eta_s: s.etaS });
        mem.current.gaveUp = true;
        bump();
        void Promise.resolve(engineRef.current.stop()).catch(() => {});
      },
      Math.max(0, s.since + startingTimeoutS(s.etaS) * 1000 - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [m.starting]);

  // The clock ticks only while something time-based is shown.
  const ticking = m.retryAt !== null || m.connectingSince !== null || m.starting !== null;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);

  let issue = deriveIssue({
    status,
    errorCode: code,
    error,
    micIssue: engine.state.micIssue ?? null,
    sessions: engine.sessions,
    dismissed: m.dismissed,
    retryAt: m.retryAt,
    attempt: m.attempt,
    gaveUp: m.gaveUp,
    starting: m.starting,
    connectingSince: m.connectingSince,
    ref: m.ref,
    now,
  });
  if (folded.current !== `${status}|${code}`) issue = null;
  if (m.retryInFlight && issue?.kind === "gave_up" && !m.gaveUp) {
    issue = { kind: "retrying", secondsLeft: 0, attempt: m.attempt, max: MAX_RETRIES };
  }

  const blockedKey = issue?.kind === "blocked" ? `${issue.netKind}|${issue.host}` : "";
  useEffect(() => {
    if (!blockedKey || blockedKey === mem.current.lastBlocked) return;
    mem.current.lastBlocked = blockedKey;
    const [kind, host] = [blockedKey.slice(0, blockedKey.indexOf("|")), blockedKey.slice(blockedKey.indexOf("|") + 1)];
    logRef.current("warn", "session.network_blocked", "network is blocking the translation server", { kind, host });
  }, [blockedKey]);

  const cancel = useCallback(() => {
    const x = mem.current;
    x.retryAt = null;
    x.retryInFlight = false;
    x.attempt = 0;
    x.gaveUp = false;
    x.starting = null;
    x.dismissed = true;
    bump();
    const st = engineRef.current.state.status;
    if (st === "running" || st === "starting") void Promise.resolve(engineRef.current.stop()).catch(() => {});
  }, []);

  const noteManualStart = useCallback(() => {
    const x = mem.current;
    x.dismissed = false;
    x.gaveUp = false;
    x.retryAt = null;
    x.attempt = 0;
    bump();
  }, []);

  return { issue, cancel, noteManualStart };
}
