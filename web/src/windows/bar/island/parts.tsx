// The pieces that the island's compact forms, its main view (./MainView) and
// the room's and meeting's islands share, each drawn from the bar's scope:
// the primary button, the language chip, the profile button, the
// organisation's icon, the features' menu items, the room's settings and
// close buttons, the preparation steps. Every control runs an action of the
// table (`bar.run`).
import type { ReactNode } from "react";
import { Bell, Settings as SettingsIcon } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { inShell } from "../../../platform/bridge";
import { sameFields } from "../../../platform/store";
import { languageQuality, prepSteps, type Readiness, type VoiceReadiness } from "../../../features/engine";
import { useAccountSelection } from "../../../features/account";
import { useNotifications } from "../../../features/notifications";
import { useSettingsSelection } from "../../../features/settings";
import type { ActionId } from "../../../ui/bar/plugin";
import { lazyView } from "../../../ui/lazyView";
import { LivePrimaryButton } from "./live";
import { MenuItem, ProfileButton } from "../menus/Menus";
import { LanguageChip } from "../strip/Strip";
import { pluginActions } from "../plugins";
import { useBar, useBarScope, useSurface, type BarPicture } from "../scope";
import { popOf } from "../state/surfaces";
import { IslandCloseButton, IslandDivider, IslandIconButton } from "./Island";

// The issue cards of the main view's notice: not drawn at the first paint
// unless something is pending, they load as soon as the bar is idle after it
// (preloadLaterViews), so that an issue shows complete when it comes.
export const IssueCard = lazyView(() => import("../issues/IssueCards").then((m) => m.IssueCard));
export const LegalNotice = lazyView(() => import("../issues/IssueCards").then((m) => m.LegalNotice));

export function Primary() {
  const { table, previewEnabled } = useBarScope();
  const p = useBar(
    (p) => ({ kind: p.state.kind, phase: p.state.phase, issue: p.state.shown, roomPaused: p.near.roomPaused }),
    sameFields,
  );
  const loaded = useSettingsSelection((s) => s.loaded);
  const signedIn = useAccountSelection((a) => a.user !== null);
  const disabled = p.kind === "busy" || !loaded || (inShell ? !signedIn : !previewEnabled);
  return (
    <LivePrimaryButton
      kind={p.kind}
      phase={p.phase}
      issue={p.issue}
      disabled={disabled}
      onPower={() => table.run("bar.power")}
      roomPaused={p.roomPaused}
    />
  );
}

/** The voice the user's translation speaks with, as the chip and the context line name it. */
function voiceName(voiceMode: string, signedIn: boolean, voiceLabel: string): string {
  if (voiceMode === "original") return uiText("ctx.voice.original");
  return (signedIn ? voiceLabel : "") || uiText("bar.voice.none");
}

/** The voice's name as the views show it, from the picture and the account. */
export function useVoiceName(): string {
  const { voiceMode, voiceLabel } = useBar((p) => ({ voiceMode: p.voiceMode, voiceLabel: p.voiceLabel }), sameFields);
  const signedIn = useAccountSelection((a) => a.user !== null);
  return voiceName(voiceMode, signedIn, voiceLabel);
}

export function LangChip({ compact }: { compact: boolean }) {
  const { table } = useBarScope();
  const { langs, voiceMode } = useBar((p) => ({ langs: p.langs, voiceMode: p.voiceMode }), sameFields);
  const name = useVoiceName();
  const open = popOf(useSurface()) === "lang";
  return (
    <LanguageChip
      langs={langs}
      voiceMode={voiceMode}
      voiceName={voiceMode === "original" ? null : name}
      quality={languageQuality(langs.target)?.score ?? null}
      open={open}
      compact={compact}
      onClick={() => table.run("lang.toggle")}
    />
  );
}

/** The listener count: the larger of the engine status's and the room report's. */
export function listenerCount(p: Pick<BarPicture, "engine">): number {
  return Math.max(p.engine.state.listeners ?? 0, p.engine.room.listeners);
}

/** The profile button when signed in: the island's toggles the menu, the compact form's opens it. */
export function ProfileLead({ fromCompact }: { fromCompact: boolean }) {
  const { table } = useBarScope();
  const me = useBar((p) => p.me);
  const open = popOf(useSurface()) === "profile";
  if (!me) return null;
  return (
    <ProfileButton me={me} open={open} onToggle={() => table.run(fromCompact ? "profile.open" : "profile.toggle")} />
  );
}

export function OrgIcon() {
  const brand = useBar((p) => p.brand);
  return brand?.icon ? (
    <img
      data-org-brand=""
      src={brand.icon}
      alt={brand.name}
      referrerPolicy="no-referrer"
      className="size-4 shrink-0 rounded-[4px]"
    />
  ) : null;
}

/** The features' items of the island menu or the profile menu. */
export function MenuItems({ menu }: { menu: "island" | "profile" }) {
  const bar = useBar((p) => p.bar);
  return (
    <>
      {pluginActions
        .filter((a) => a.menu === menu && (a.available?.(bar) ?? true))
        .map((a) => (
          <MenuItem key={a.id} title={bar.label(a.id)} onClick={() => bar.run(a.id)} />
        ))}
    </>
  );
}

/** A round button of the island that runs an action, named by the action's label unless `label` says more. */
export function ActionIconButton({
  id,
  label,
  active,
  attrs,
  children,
}: {
  id: ActionId;
  label?: string;
  active?: boolean;
  attrs?: Record<string, string>;
  children: ReactNode;
}) {
  const { table } = useBarScope();
  return (
    <IslandIconButton label={label ?? table.label(id)} active={active} onClick={() => table.run(id)} attrs={attrs}>
      {children}
    </IslandIconButton>
  );
}

/** The bell: the unread count in its name and marker, an accent dot while something is unread. */
export function BellButton() {
  const { table } = useBarScope();
  const { unread } = useNotifications();
  const open = popOf(useSurface()) === "notifs";
  const name = table.label("notifs.toggle");
  return (
    <ActionIconButton
      id="notifs.toggle"
      label={unread ? `${name} · ${uiText("notif.unread", { n: unread })}` : name}
      active={open}
      attrs={{ "data-bell": String(unread), "data-tour": "bell", "data-pop-trigger": "" }}
    >
      <Bell size={15} />
      {unread ? <span aria-hidden className="absolute end-1 top-1 size-1.5 rounded-full bg-accent" /> : null}
    </ActionIconButton>
  );
}

/** The island's settings button. */
export function SettingsButton({ attrs }: { attrs?: Record<string, string> }) {
  const open = useSurface() === "settings";
  return (
    <ActionIconButton id="settings.toggle" active={open} attrs={attrs}>
      <SettingsIcon size={15} />
    </ActionIconButton>
  );
}

/** The island menu's button, which ends the island's row. */
export function MenuButton() {
  const { table } = useBarScope();
  const open = useSurface() === "close";
  return <IslandCloseButton label={table.label("menu.toggle")} open={open} onClick={() => table.run("menu.toggle")} />;
}

/** The meeting's and the room's islands end their head row with the bell, the settings and the island menu. */
export function RoomActions() {
  return (
    <>
      <BellButton />
      <SettingsButton />
      <IslandDivider />
      <MenuButton />
    </>
  );
}

/** The three preparation steps as the engine's readiness gives them. */
export function prepStepList(readiness: Readiness, lane: string | null, voice: VoiceReadiness) {
  const p = prepSteps(readiness, lane === "ready", voice);
  return [
    { id: "stt", state: p.stt },
    { id: "mt", state: p.mt },
    { id: "voice", state: p.voice },
  ] as const;
}
