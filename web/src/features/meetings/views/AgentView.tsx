// The room agent's view of the call: a switch, how often it looks (the nine
// intervals the native side accepts, the last choice kept on this machine),
// and its status as a line and a dot.
import { useState } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { Switch } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { AGENT_VIEW_INTERVALS } from "../rules/meetings";

export const AGENT_EVERY_KEY = "vt.agentViewEvery";

export interface AgentView {
  enabled: boolean;
  everyS: number;
  lastAgoS: number | null;
  source: string | null;
  sent?: number;
  failed?: number;
  stale: boolean;
}

/** 90 reads "1 min 30 s", 900 "15 min", 20 "20 s". */
export function formatInterval(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  const parts: string[] = [];
  if (m > 0) parts.push(`${m} ${uiText("unit.min")}`);
  if (s > 0 || m === 0) parts.push(`${s} ${uiText("unit.s")}`);
  return parts.join(" ");
}

const isChoice = (n: unknown): n is number => (AGENT_VIEW_INTERVALS as readonly unknown[]).includes(n);

/** The interval shown: the running one, else the stored choice, else 20. */
export function startingInterval(view: AgentView | null, stored: string | null): number {
  if (view?.enabled && isChoice(view.everyS)) return view.everyS;
  const n = stored === null ? NaN : Number(stored);
  return isChoice(n) ? n : 20;
}

function readStored(): string | null {
  try {
    return localStorage.getItem(AGENT_EVERY_KEY);
  } catch {
    return null;
  }
}

type Tone = "ok" | "warn" | "danger";

export function agentStatus(view: AgentView): { tone: Tone; text: string } {
  if (view.stale) return { tone: "danger", text: uiText("agent.view.stale") };
  if (view.source === "monitor") return { tone: "warn", text: uiText("agent.view.monitor") };
  if (view.lastAgoS === null || view.lastAgoS === undefined) return { tone: "ok", text: uiText("agent.view.first") };
  return { tone: "ok", text: uiText("agent.view.on", { s: Math.round(view.lastAgoS) }) };
}

const dotTone: Record<Tone, string> = {
  ok: "bg-accent",
  warn: "bg-warning animate-pulse",
  danger: "bg-danger animate-pulse",
};

export function AgentViewControl({ view, onSet }: { view: AgentView; onSet(enabled: boolean, everyS: number): void }) {
  const [every, setEvery] = useState(() => startingInterval(view, readStored()));
  const [menu, setMenu] = useState(false);
  const status = view.enabled ? agentStatus(view) : null;
  return (
    <div
      data-agent-view={view.enabled ? "on" : "off"}
      className="flex flex-col gap-1.5 rounded-[12px] bg-white/5 p-2.5 text-caption"
    >
      <div className="flex items-center gap-2">
        <span {...stopBarPointer} className="inline-flex">
          <Switch size="sm" checked={view.enabled} label={uiText("agent.view")} onChange={(on) => onSet(on, every)} />
        </span>
        <span className="min-w-0 flex-1 font-semibold">{uiText("agent.view")}</span>
        <button
          type="button"
          data-agent-every={every}
          aria-label={`${uiText("agent.view.interval")}: ${uiText("agent.view.every", { t: formatInterval(every) })}`}
          aria-expanded={menu}
          title={uiText("agent.view.interval")}
          onClick={() => setMenu(!menu)}
          {...stopBarPointer}
          className="rounded-full bg-white/10 px-2 py-0.5 hover:bg-white/15"
        >
          {uiText("agent.view.every", { t: formatInterval(every) })}
        </button>
      </div>
      {menu ? (
        <div role="menu" aria-label={uiText("agent.view.interval")} className="grid grid-cols-3 gap-1">
          {AGENT_VIEW_INTERVALS.map((n) => (
            <button
              key={n}
              type="button"
              role="menuitemradio"
              aria-checked={n === every}
              data-agent-choice={n}
              onClick={() => {
                setEvery(n);
                setMenu(false);
                try {
                  localStorage.setItem(AGENT_EVERY_KEY, String(n));
                } catch {
                  // The choice still applies now; it is only not kept.
                }
                if (view.enabled) onSet(true, n);
              }}
              {...stopBarPointer}
              className={`rounded-[8px] px-2 py-1 ${n === every ? "bg-accent-soft text-accent-ink" : "bg-white/5 hover:bg-white/10"}`}
            >
              {formatInterval(n)}
            </button>
          ))}
        </div>
      ) : null}
      <p className="text-white/55">{uiText("agent.view.hint")}</p>
      {status ? (
        <p
          data-agent-status={status.tone}
          className={
            status.tone === "danger" ? "text-danger" : status.tone === "warn" ? "text-warning-ink" : "text-white/70"
          }
        >
          {status.text}
        </p>
      ) : null}
    </div>
  );
}

/** The status dot under the captions while the agent sees; pressing it turns the view off. */
export function AgentStatusDot({ view, onOff }: { view: AgentView; onOff(): void }) {
  const s = agentStatus(view);
  return (
    <button
      type="button"
      data-agent-dot={s.tone}
      aria-label={s.text}
      title={s.text}
      onClick={onOff}
      {...stopBarPointer}
      className="inline-flex size-5 items-center justify-center rounded-full hover:bg-white/10"
    >
      <span aria-hidden className={`size-2 rounded-full ${dotTone[s.tone]}`} />
    </button>
  );
}
