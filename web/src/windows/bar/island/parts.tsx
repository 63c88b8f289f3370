// The pieces that the island's compact forms, its main view (./MainView) and
// the room's and meeting's islands share, each drawn from the bar's scope:
// the primary button, the language chip, the profile button, the
// organisation's icon, the features' menu items, the room's settings and
// close buttons, the preparation steps. Every control runs an action of the
// table (`bar.run`).
import { Bell, Settings as SettingsIcon } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { inShell } from "../../../platform/bridge";
import { languageQuality } from "../../../features/engine/languages";
import { prepSteps } from "../../../features/engine/readiness";
import { lazyView } from "../../../ui/lazyView";
import { LivePrimaryButton } from "./live";
import { MenuItem, ProfileButton } from "../menus/Menus";
import { LanguageChip } from "../strip/Strip";
import { pluginActions } from "../plugins";
import { useBarScope, type BarScope } from "../scope";
import { IslandCloseButton, IslandDivider, IslandIconButton } from "./Island";

// The issue cards of the main view's notice: not drawn at the first paint
// unless something is pending, they load as soon as the bar is idle after it
// (preloadLaterViews), so that an issue shows complete when it comes.
export const IssueCard = lazyView(() => import("../issues/IssueCards").then((m) => m.IssueCard));
export const LegalNotice = lazyView(() => import("../issues/IssueCards").then((m) => m.LegalNotice));

export function Primary() {
  const s = useBarScope();
  const disabled = s.state.kind === "busy" || !s.loaded || (inShell ? !s.account.user : !s.previewEnabled);
  return (
    <LivePrimaryButton
      kind={s.state.kind}
      phase={s.state.phase}
      issue={s.state.shown}
      disabled={disabled}
      onPower={() => s.bar.run("bar.power")}
      roomPaused={s.near.roomPaused}
    />
  );
}

/** The voice the user's translation speaks with, as the chip and the context line name it. */
export function voiceName(s: BarScope): string {
  if (s.voiceMode === "original") return uiText("ctx.voice.original");
  return (s.account.user ? s.voiceLabel : "") || uiText("bar.voice.none");
}

export function LangChip({ compact }: { compact: boolean }) {
  const s = useBarScope();
  return (
    <LanguageChip
      langs={s.langs}
      voiceMode={s.voiceMode}
      voiceName={s.voiceMode === "original" ? null : voiceName(s)}
      quality={languageQuality(s.langs.target)?.score ?? null}
      open={s.surfaces.pop === "lang"}
      compact={compact}
      onClick={() => s.bar.run("lang.toggle")}
    />
  );
}

/** The listener count: the larger of the engine status's and the room report's. */
export function listenerCount(s: Pick<BarScope, "engine">): number {
  return Math.max(s.engine.state.listeners ?? 0, s.engine.room.listeners);
}

/** The profile button when signed in: the island's toggles the menu, the compact form's opens it. */
export function ProfileLead({ fromCompact }: { fromCompact: boolean }) {
  const s = useBarScope();
  if (!s.me) return null;
  return (
    <ProfileButton
      me={s.me}
      open={s.surfaces.pop === "profile"}
      onToggle={() => s.bar.run(fromCompact ? "profile.open" : "profile.toggle")}
    />
  );
}

export function OrgIcon() {
  const brand = useBarScope().brand;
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
  const { bar } = useBarScope();
  return (
    <>
      {pluginActions
        .filter((a) => a.menu === menu && (a.available?.(bar) ?? true))
        .map((a) => (
          <MenuItem key={a.id} title={uiText(a.label)} onClick={() => bar.run(a.id)} />
        ))}
    </>
  );
}

/** The bell: the unread count in its name and marker, an accent dot while something is unread. */
export function BellButton() {
  const s = useBarScope();
  const unread = s.notes.unread;
  const label = unread ? `${uiText("notif.title")} · ${uiText("notif.unread", { n: unread })}` : uiText("notif.title");
  return (
    <IslandIconButton
      label={label}
      active={s.surfaces.pop === "notifs"}
      onClick={() => s.bar.run("notifs.toggle")}
      attrs={{ "data-bell": String(unread), "data-tour": "bell", "data-pop-trigger": "" }}
    >
      <Bell size={15} />
      {unread ? <span aria-hidden className="absolute end-1 top-1 size-1.5 rounded-full bg-accent" /> : null}
    </IslandIconButton>
  );
}

/** The meeting's and the room's islands end their head row with the bell, the settings and the island menu. */
export function RoomActions() {
  const s = useBarScope();
  return (
    <>
      <BellButton />
      <IslandIconButton
        label={uiText("bar.settings")}
        active={s.surfaces.panelOpen}
        onClick={() => s.bar.run("settings.toggle")}
      >
        <SettingsIcon size={15} />
      </IslandIconButton>
      <IslandDivider />
      <IslandCloseButton open={s.surfaces.surface === "close"} onClick={() => s.bar.run("menu.toggle")} />
    </>
  );
}

/** The three preparation steps as the engine's readiness gives them. */
export function prepStepList(s: Pick<BarScope, "engine" | "state">) {
  const p = prepSteps(s.engine.readiness, s.state.lane === "ready", s.engine.voice);
  return [
    { id: "stt", state: p.stt },
    { id: "mt", state: p.mt },
    { id: "voice", state: p.voice },
  ] as const;
}
