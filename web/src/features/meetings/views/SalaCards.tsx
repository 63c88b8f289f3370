// The room's small cards in the bar's column: the invitation, a guest asking
// to come in, and the question whether to switch to a linked room. Names and
// addresses are text, never markup.
import { ArrowRight, Link2, Mail } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { Avatar, Button } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { CardHeader, LanguageBadge } from "./parts";

export function SalaInvite({
  room,
  url,
  onCopy,
  onEmail,
  onClose,
}: {
  room: string;
  url: string;
  onCopy(): void;
  onEmail(): void;
  onClose(): void;
}) {
  const shown = url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  return (
    <div data-sala-invite={room} className="flex flex-col gap-2.5 text-white">
      <CardHeader
        icon={<Link2 size={14} />}
        title={uiText("meet.invite.title")}
        onClose={onClose}
        closeLabel={uiText("sala.cancel")}
      />
      {/* Without the room's web address (a build with no rooms site) there is no link to paste: the code below stands for it. */}
      {url && (
        <>
          <p className="text-caption text-white/65">{uiText("meet.invite.hint")}</p>
          <div className="flex items-center gap-2 rounded-[10px] bg-white/5 p-1.5 ps-3">
            <span data-invite-url className="min-w-0 flex-1 truncate select-text font-mono text-caption" title={url}>
              {shown}
            </span>
            <Button size="sm" {...stopBarPointer} onClick={onCopy}>
              {uiText("meet.invite.copy")}
            </Button>
          </div>
        </>
      )}
      <button
        type="button"
        data-invite-email
        {...stopBarPointer}
        onClick={onEmail}
        className="flex items-center gap-2 rounded-[10px] px-1 py-1 text-start text-caption hover:bg-white/5"
      >
        <Mail size={14} aria-hidden className="text-white/70" />
        <span className="font-semibold">{uiText("meet.invite.email")}</span>
        <span className="text-white/50">{uiText("meet.invite.email.hint")}</span>
      </button>
      <p className="text-micro text-white/45">{uiText("meet.invite.limits", { code: room })}</p>
    </div>
  );
}

export function SalaKnockCard({
  name,
  email,
  onAdmit,
  onDeny,
}: {
  name: string;
  email: string;
  onAdmit(): void;
  onDeny(): void;
}) {
  const who = name || email;
  return (
    <div data-sala-knock className="flex flex-col gap-2.5 text-white">
      <div className="flex items-center gap-2.5">
        <Avatar name={who} size="md" decorative />
        <div className="flex min-w-0 flex-col">
          <p className="truncate text-body font-semibold">{uiText("sala.knock.title", { name: who })}</p>
          {name && email ? <p className="truncate text-caption text-white/55">{email}</p> : null}
        </div>
      </div>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="secondary" data-knock-deny {...stopBarPointer} onClick={onDeny}>
          {uiText("sala.knock.deny")}
        </Button>
        <Button size="sm" data-knock-admit {...stopBarPointer} onClick={onAdmit}>
          {uiText("sala.knock.admit")}
        </Button>
      </div>
    </div>
  );
}

export function SalaSwitchCard({
  room,
  hear,
  speak,
  inSala,
  onSwitch,
  onStay,
}: {
  room: string;
  hear?: string;
  speak?: string;
  inSala: boolean;
  onSwitch(): void;
  onStay(): void;
}) {
  return (
    <div data-sala-switch={room} className="flex flex-col gap-2 text-white">
      <p className="text-body font-semibold">{uiText("sala.switch.title")}</p>
      <p className="text-caption text-white/65">{uiText(inSala ? "sala.switch.detailSala" : "sala.switch.detail")}</p>
      <p className="flex items-center gap-1.5 text-caption">
        <span className="font-mono">{room}</span>
        {speak && hear ? (
          <>
            <LanguageBadge code={speak} />
            <ArrowRight size={11} aria-label="→" />
            <LanguageBadge code={hear} />
          </>
        ) : null}
      </p>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="secondary" data-switch-stay {...stopBarPointer} onClick={onStay}>
          {uiText("sala.switch.stay")}
        </Button>
        <Button size="sm" data-switch-go {...stopBarPointer} onClick={onSwitch}>
          {uiText("sala.switch.go")}
        </Button>
      </div>
    </div>
  );
}
