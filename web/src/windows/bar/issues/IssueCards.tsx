// The start issue's card in the expanded island, the microphone card and the
// legal-terms notice: the bar loads them when one first shows.
import { useState } from "react";
import { ShieldAlert } from "lucide-react";
import { guessPlatform, platformLabel, currentLocale, uiText } from "../../../platform/i18n/locale";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { CloseButton } from "../../../ui/kit";
import { firewallHosts, firewallText } from "./firewall";
import { startErrorKey, type StartIssue } from "./startIssue";
import { ActionButton, linkBtn, type IssueActions } from "./IssueViews";

function CardShell({ kind, children }: { kind: string; children: React.ReactNode }) {
  return (
    <div
      data-issue-view={kind}
      data-no-toggle=""
      className="flex flex-col gap-2 rounded-[10px] bg-white/[0.06] px-3 py-2.5 text-caption text-white"
    >
      {children}
    </div>
  );
}

function BlockedCard({ issue, actions }: { issue: Extract<StartIssue, { kind: "blocked" }>; actions: IssueActions }) {
  const [open, setOpen] = useState(false);
  const locale = currentLocale();
  const lang = locale.toLowerCase().startsWith("pt") ? "pt" : "en";
  return (
    <CardShell kind="blocked">
      <div className="flex items-center gap-2">
        <ShieldAlert size={14} className="shrink-0 text-warning" />
        <span className="min-w-0 flex-1 font-semibold">{uiText("issue.blocked.title")}</span>
        <button
          type="button"
          className={linkBtn}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          {...stopBarPointer}
        >
          {uiText("ctx.it")}
        </button>
        <button type="button" className={linkBtn} onClick={actions.restart} {...stopBarPointer}>
          {actions.label("engine.restart")}
        </button>
      </div>
      {open ? (
        <div data-blocked-details="" className="flex flex-col gap-1.5 text-white/80">
          <p>{uiText("issue.blocked.body")}</p>
          <p>{uiText(`issue.blocked.seen.${issue.netKind}`)}</p>
          <ul className="select-text font-mono text-micro">
            {firewallHosts(issue.host).map((h) => (
              <li key={h.host}>
                {h.host} · 443{h.websocket ? " · WebSocket" : ""} <span className="text-white/50">— {h.use[lang]}</span>
              </li>
            ))}
          </ul>
          <div className="flex items-center gap-2">
            <ActionButton
              label={uiText("issue.blocked.copy")}
              onClick={() => actions.copy(firewallText(locale, issue.netKind, issue.host), "issue.blocked.copied")}
              tone="accent"
            />
            <span className="text-white/60">{uiText("issue.blocked.retrying")}</span>
          </div>
        </div>
      ) : null}
    </CardShell>
  );
}

export function MicUnavailableCard({ actions }: { actions: IssueActions }) {
  const platform = guessPlatform(navigator.userAgent);
  const os = platformLabel(platform);
  return (
    <CardShell kind="mic">
      <div className="flex items-center gap-2">
        <span className="size-2 shrink-0 rounded-full bg-danger" />
        <span className="flex-1 font-semibold">{uiText("issue.mic.title")}</span>
        <CloseButton label={uiText("issue.close")} onClick={actions.cancel} {...stopBarPointer} />
      </div>
      <p className="text-white/80">{uiText("issue.mic.system", { os })}</p>
      <div className="flex gap-2">
        {platform !== "linux" ? (
          <ActionButton label={actions.label("sound.settings", { os })} onClick={actions.openSoundSettings} />
        ) : null}
        <ActionButton label={uiText("start.retry")} onClick={actions.power} tone="accent" />
      </div>
    </CardShell>
  );
}

export function IssueCard({ issue, actions }: { issue: StartIssue; actions: IssueActions }) {
  switch (issue.kind) {
    case "mic":
      return <MicUnavailableCard actions={actions} />;
    case "blocked":
      return <BlockedCard issue={issue} actions={actions} />;
    case "retrying":
      return (
        <CardShell kind="retrying">
          <div className="flex items-center gap-2.5">
            <span
              data-countdown=""
              className="inline-flex size-7 shrink-0 items-center justify-center rounded-full ring-2 ring-warning font-semibold tabular-nums"
            >
              {issue.secondsLeft}
            </span>
            <div className="min-w-0 flex-1">
              <div className="font-semibold">{uiText("issue.retry.title")}</div>
              <div className="text-white/70">
                {uiText("issue.retry.body", { n: issue.attempt, max: issue.max, s: issue.secondsLeft })}
              </div>
            </div>
            <ActionButton label={actions.label("issue.cancel")} onClick={actions.cancel} />
          </div>
        </CardShell>
      );
    case "gave_up":
      return (
        <CardShell kind="gave_up">
          <div className="flex items-center gap-2">
            <span className="flex-1 font-semibold">{uiText("issue.failed.title")}</span>
            <CloseButton label={uiText("issue.close")} onClick={actions.cancel} {...stopBarPointer} />
          </div>
          <p className="text-white/80">{uiText("issue.failed.body", { n: issue.attempts })}</p>
          <div className="flex gap-2">
            <ActionButton label={uiText("start.retry")} onClick={actions.power} tone="accent" />
            <ActionButton label={uiText("issue.close")} onClick={actions.cancel} />
          </div>
        </CardShell>
      );
    case "unauthorized":
      return (
        <CardShell kind="unauthorized">
          <p data-issue-line="">{uiText("issue.auth.body")}</p>
        </CardShell>
      );
    case "org_blocked":
      return (
        <CardShell kind="org_blocked">
          <p data-issue-line="">{uiText("issue.org.body")}</p>
        </CardShell>
      );
    case "error":
      if (issue.code === "replaced")
        return (
          <CardShell kind="error">
            <p data-issue-line="">{uiText("sala.error.replaced")}</p>
          </CardShell>
        );
      return (
        <CardShell kind="error">
          <div className="flex items-center gap-2 font-semibold">
            <span className="size-2 rounded-full bg-danger" />
            {uiText("issue.error.title")}
          </div>
          <p className="text-white/80">{uiText(startErrorKey(issue.code))}</p>
          <code data-issue-ref="" className="select-text font-mono text-micro text-white/60">
            {issue.ref}
          </code>
          <div className="flex gap-2">
            <ActionButton
              label={uiText("issue.error.copy")}
              onClick={() =>
                actions.copy(
                  [issue.ref, issue.code, issue.detail, new Date().toISOString()].join(" · "),
                  "issue.error.copied",
                )
              }
            />
            <ActionButton label={uiText("start.retry")} onClick={actions.power} tone="accent" />
          </div>
        </CardShell>
      );
    default:
      return null;
  }
}

export function LegalNotice({ onOpen, onClose }: { onOpen: () => void; onClose: () => void }) {
  return (
    <div
      data-notice="legal"
      data-no-toggle=""
      className="flex flex-col gap-2 rounded-[10px] bg-white/[0.06] px-3 py-2.5 text-caption text-white"
    >
      <div className="flex items-center gap-2">
        <span className="size-2 shrink-0 rounded-full bg-warning" />
        <span className="flex-1 font-semibold">{uiText("legal.notice.title")}</span>
        <CloseButton label={uiText("issue.close")} onClick={onClose} {...stopBarPointer} />
      </div>
      <p className="text-white/80">{uiText("legal.notice.detail")}</p>
      <div>
        <ActionButton label={uiText("legal.notice.open")} onClick={onOpen} tone="accent" />
      </div>
    </div>
  );
}
