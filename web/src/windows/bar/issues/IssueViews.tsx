// A start issue's pill in the collapsed island, and the parts it shares with
// the cards of the expanded one (IssueCards.tsx, loaded when one first shows).
import type { TextKey } from "../../../platform/i18n/texts";
import { CircleAlert, Lock, MicOff, Power, RotateCw, ShieldAlert } from "lucide-react";
import { uiText, type TextValues } from "../../../platform/i18n/locale";
import { stopBarPointer } from "../../../ui/bar/pointer";
import type { ActionId } from "../../../ui/bar/plugin";
import { startErrorKey, type StartIssue } from "./startIssue";

export interface IssueActions {
  /** The label of the table's action a button runs. */
  label: (id: ActionId, values?: TextValues) => string;
  cancel: () => void;
  power: () => void;
  signIn: () => void;
  restart: () => void;
  copy: (text: string, toastKey: TextKey) => void;
  openSoundSettings: () => void;
}

const btn = "inline-flex h-6 shrink-0 items-center rounded-full px-2.5 text-caption font-semibold";
export const linkBtn = "font-semibold text-accent hover:underline";

export function ActionButton({
  label,
  onClick,
  tone = "neutral",
  attrs,
}: {
  label: string;
  onClick: () => void;
  tone?: "neutral" | "accent";
  attrs?: Record<string, string>;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`${btn} ${tone === "accent" ? "bg-accent text-on-accent" : "bg-white/10 text-white hover:bg-white/15"}`}
    >
      {label}
    </button>
  );
}

function errorTooltip(i: Extract<StartIssue, { kind: "error" }>): string {
  return `${uiText(startErrorKey(i.code))}\n${i.ref}`;
}

export function IssuePill({ issue, actions }: { issue: StartIssue; actions: IssueActions }) {
  const cancel = <ActionButton label={actions.label("issue.cancel")} onClick={actions.cancel} />;
  let body;
  switch (issue.kind) {
    case "blocked":
      body = (
        <>
          <ShieldAlert size={13} />
          <span>{uiText("start.status.blocked")}</span>
          {cancel}
        </>
      );
      break;
    case "retrying":
      body = (
        <>
          <RotateCw size={13} />
          <span>{uiText("issue.retry.title")}</span>
          <span className="text-white/70">· {uiText("issue.retry.pill", { s: issue.secondsLeft })}</span>
          {cancel}
        </>
      );
      break;
    case "gave_up":
      body = (
        <>
          <CircleAlert size={13} />
          <span>{uiText("issue.failed.pill")}</span>
          <ActionButton label={uiText("start.retry")} onClick={actions.power} />
        </>
      );
      break;
    case "unauthorized":
      body = (
        <>
          <Lock size={13} />
          <span>{uiText("start.unauthorized")}</span>
          <ActionButton label={actions.label("bar.signIn")} onClick={actions.signIn} tone="accent" />
        </>
      );
      break;
    case "org_blocked":
      body = (
        <>
          <span title={uiText("issue.org.body")}>{uiText("start.orgBlocked")}</span>
          <ActionButton label={uiText("start.status.openAccount")} onClick={actions.power} />
        </>
      );
      break;
    case "mic":
      body = (
        <>
          <MicOff size={13} />
          <span>{uiText("issue.mic.title")}</span>
        </>
      );
      break;
    case "error":
      body =
        issue.code === "replaced" ? (
          <>
            <Power size={13} />
            <ActionButton
              label={uiText("issue.replaced.action")}
              onClick={actions.power}
              tone="accent"
              attrs={{ "data-sala-back": "" }}
            />
          </>
        ) : (
          <span title={errorTooltip(issue)} className="inline-flex items-center gap-1.5">
            <span className="size-1.5 rounded-full bg-danger" />
            {uiText("issue.error.title")}
          </span>
        );
      break;
    default:
      return null;
  }
  return (
    <div
      data-issue-pill={issue.kind}
      className="flex min-w-0 items-center gap-1.5 whitespace-nowrap text-caption font-semibold text-white"
    >
      {body}
    </div>
  );
}
