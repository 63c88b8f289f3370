// The engine as the bar shows it, worked out afresh on every render from the
// engine picture, the start issue and the bar's own view state: the engine's
// kind (the dot, the button), the lane, the bar phase, which issue shows and
// how, whether the bar is preparing, which notice is due and which view the
// island takes.
import { barEngineState, type BarEngineState, type Readiness, type VoiceReadiness } from "../../../features/engine";
import { issueNeedsAttention, type StartIssue } from "../issues/startIssue";

export type EngineKind = "alert" | "busy" | "off" | "listening" | "on";

export function engineKind(p: {
  status: string;
  alert: boolean;
  cableMissing: boolean;
  pttEnabled: boolean;
  pttLatched: boolean;
  pttTail: boolean;
}): EngineKind {
  if (p.alert || p.cableMissing) return "alert";
  if (p.status === "starting" || p.status === "stopping") return "busy";
  if (p.status !== "running") return "off";
  if (p.pttEnabled && !p.pttLatched && !p.pttTail) return "off";
  if (p.pttEnabled) return "listening";
  return "on";
}

export type BarView = "transcript" | "listening" | "phone" | null;
export type DevView = "listening" | "alert" | null;

export function barView(p: {
  devView: DevView;
  phoneLive: boolean;
  expanded: boolean;
  attention: boolean;
  kind: EngineKind;
}): BarView {
  if (p.devView === "alert") return "transcript";
  if (p.devView === "listening") return "listening";
  if (p.phoneLive && p.expanded) return "phone";
  if (p.attention) return "transcript";
  if (p.kind === "listening" && !p.expanded) return "listening";
  if (p.expanded) return "transcript";
  return null;
}

/** The issue the bar shows: everything but the legal gate, which has its own notice. */
export function shownIssue(issue: StartIssue | null): StartIssue | null {
  return issue && issue.kind !== "legal" ? issue : null;
}
export const isPreparingIssue = (i: StartIssue | null): boolean => !!i && (i.kind === "starting" || i.kind === "slow");

/** The one notice the island shows, by priority. */
export type Notice = "issue" | "legal" | "cable" | null;

export interface BarStateInputs {
  status: string;
  /** The engine status carries an alert of its own (a microphone without signal). */
  alert: boolean;
  passthrough: boolean;
  pttEnabled: boolean;
  pttLatched: boolean;
  pttTail: boolean;
  /** The "out" and "in" sessions' states. */
  sessions: { out?: { state: string } | null; in?: { state: string } | null };
  readiness: Readiness;
  voice: VoiceReadiness;
  cableMissing: boolean;
  issue: StartIssue | null;
  /** The legal-terms hook asks for its notice. */
  legalShows: boolean;
  roomActive: boolean;
  phoneLive: boolean;
  devView: DevView;
  expanded: boolean;
}

export interface BarState {
  running: boolean;
  /** Running or starting. */
  translating: boolean;
  kind: EngineKind;
  /** The "out" session's state, else the "in" session's. */
  lane: string | null;
  phase: BarEngineState;
  /** The issue shown; split into the preparing issue (starting, slow) and the blocking one. */
  shown: StartIssue | null;
  preparingIssue: StartIssue | null;
  blockingIssue: StartIssue | null;
  preparing: boolean;
  notice: Notice;
  attention: boolean;
  view: BarView;
}

export function barState(x: BarStateInputs): BarState {
  const running = x.status === "running";
  const translating = running || x.status === "starting";
  const kind = engineKind({
    status: x.status,
    alert: x.alert,
    cableMissing: x.cableMissing,
    pttEnabled: x.pttEnabled,
    pttLatched: x.pttLatched,
    pttTail: x.pttTail,
  });
  const lane = x.sessions.out?.state ?? x.sessions.in?.state ?? null;
  const phase = barEngineState({
    running,
    passthrough: x.passthrough,
    connected: lane === "ready",
    readiness: x.readiness,
    voice: x.voice,
  });
  const shown = shownIssue(x.issue);
  const preparingIssue = isPreparingIssue(shown) ? shown : null;
  const blockingIssue = shown && !preparingIssue ? shown : null;
  const preparing = !x.roomActive && !x.passthrough && (x.status === "starting" || phase === "connecting");
  const legalWanted = x.legalShows && !translating && !x.roomActive && !x.phoneLive;
  const cableWanted = kind === "alert" && !x.alert;
  const notice: Notice = blockingIssue ? "issue" : legalWanted ? "legal" : cableWanted ? "cable" : null;
  const attention = legalWanted || cableWanted || issueNeedsAttention(shown);
  const view = barView({ devView: x.devView, phoneLive: x.phoneLive, expanded: x.expanded, attention, kind });
  return {
    running,
    translating,
    kind,
    lane,
    phase,
    shown,
    preparingIssue,
    blockingIssue,
    preparing,
    notice,
    attention,
    view,
  };
}
