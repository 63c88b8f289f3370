// The bar's small menus: the profile button and its menu (the account's card
// and actions) and the island menu (dock, transparency, hide, quit).
import { useState, type ReactNode } from "react";
import { initials } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { keepFromBar } from "../../../ui/bar/CardHeader";

export interface Me {
  name: string;
  email: string;
  avatarUrl: string | null;
}

function Face({ me, size }: { me: Me; size: 24 | 32 }) {
  const [failed, setFailed] = useState(false);
  const who = me.name || me.email;
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 items-center justify-center overflow-hidden rounded-full bg-white/15 font-semibold text-white"
      style={{ width: size, height: size, fontSize: size === 24 ? 10 : 12 }}
    >
      {me.avatarUrl && !failed ? (
        <img
          src={me.avatarUrl}
          alt=""
          referrerPolicy="no-referrer"
          draggable={false}
          onError={() => setFailed(true)}
          className="size-full object-cover"
        />
      ) : (
        // Drawn by the style sheet: the button's name says who it is, and its text would not match it.
        <span data-initials={initials(who)} className="before:content-[attr(data-initials)]" />
      )}
    </span>
  );
}

/** "Name · e-mail", or the e-mail alone when the name is empty or the same. */
export function whoText(me: Me): string {
  return me.name && me.name !== me.email ? `${me.name} · ${me.email}` : me.email;
}

export function ProfileButton({ me, open, onToggle }: { me: Me; open: boolean; onToggle: () => void }) {
  const who = whoText(me);
  return (
    <button
      type="button"
      data-pop-trigger=""
      data-profile-open=""
      data-tour="profile"
      aria-expanded={open}
      aria-label={`${uiText("profile.title")}: ${who}`}
      title={`${who}\n${uiText("profile.title")}`}
      onClick={onToggle}
      {...keepFromBar}
      className="inline-flex shrink-0 rounded-full hover:ring-2 hover:ring-white/20"
    >
      <Face me={me} size={24} />
    </button>
  );
}

function MenuItem({
  title,
  detail,
  onClick,
  danger,
  attrs,
}: {
  title: string;
  detail?: string;
  onClick: () => void;
  danger?: boolean;
  attrs?: Record<string, string>;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      {...keepFromBar}
      {...attrs}
      className="flex w-full flex-col rounded-[10px] px-2.5 py-1.5 text-start hover:bg-white/10"
    >
      <span className={`text-caption font-semibold ${danger ? "text-danger" : "text-white"}`}>{title}</span>
      {detail ? <span className="text-micro text-white/70">{detail}</span> : null}
    </button>
  );
}

const Divider = () => <div role="separator" className="my-1 h-px bg-white/10" />;

export function ProfileMenu({
  me,
  updateTo,
  onOpen,
  onSignOut,
  onUpdate,
  onTour,
  extra,
}: {
  me: Me;
  updateTo: string | null;
  onOpen: () => void;
  onSignOut: () => void;
  onUpdate: () => void;
  onTour: () => void;
  /** Items the features add to this menu. */
  extra?: ReactNode;
}) {
  const [confirming, setConfirming] = useState(false);
  return (
    <div
      role="menu"
      aria-label={uiText("profile.title")}
      data-profile-card=""
      data-no-toggle=""
      className="flex flex-col"
    >
      <div className="flex items-center gap-2.5 px-2.5 py-1.5">
        <Face me={me} size={32} />
        <div className="flex min-w-0 flex-col">
          {me.name ? <span className="truncate text-caption font-semibold text-white">{me.name}</span> : null}
          <span className="truncate text-micro text-white/70">{me.email}</span>
        </div>
      </div>
      <Divider />
      <MenuItem title={uiText("island.profile")} onClick={onOpen} />
      <MenuItem title={uiText("tour.open")} onClick={onTour} attrs={{ "data-profile-tour": "" }} />
      {updateTo ? (
        <MenuItem
          title={uiText("profile.update", { version: updateTo })}
          detail={uiText("profile.update.detail")}
          onClick={onUpdate}
          attrs={{ "data-profile-update": updateTo }}
        />
      ) : null}
      {extra}
      <Divider />
      {confirming ? (
        <div className="flex flex-col gap-2 px-2.5 py-1.5">
          <span className="text-caption text-white">{uiText("account.signOut.confirm")}</span>
          <span className="flex justify-end gap-2 text-caption font-semibold">
            <button
              type="button"
              onClick={() => setConfirming(false)}
              {...keepFromBar}
              className="rounded-full px-3 py-1 text-white/80 hover:bg-white/10"
            >
              {uiText("account.signOut.cancel")}
            </button>
            <button
              type="button"
              data-profile-signout=""
              onClick={onSignOut}
              {...keepFromBar}
              className="rounded-full bg-danger px-3 py-1 text-white"
            >
              {uiText("account.signOut.btn")}
            </button>
          </span>
        </div>
      ) : (
        <MenuItem title={uiText("account.signOut")} onClick={() => setConfirming(true)} />
      )}
    </div>
  );
}

export function IslandMenu({
  onOpacity,
  onHide,
  onQuit,
  extra,
}: {
  onOpacity: () => void;
  onHide: () => void;
  onQuit: () => void;
  /** Items the features add to this menu (docking among them). */
  extra?: ReactNode;
}) {
  return (
    <div
      role="menu"
      aria-label={uiText("island.close")}
      data-island-menu=""
      data-no-toggle=""
      className="flex flex-col"
    >
      {extra}
      <MenuItem title={uiText("bar.opacity")} detail={uiText("island.menu.opacity.detail")} onClick={onOpacity} />
      <MenuItem
        title={uiText("island.menu.hide")}
        detail={uiText("island.menu.hide.detail")}
        onClick={onHide}
        attrs={{ "data-menu-hide": "" }}
      />
      <MenuItem
        title={uiText("island.menu.quit")}
        detail={uiText("island.menu.quit.detail")}
        onClick={onQuit}
        danger
        attrs={{ "data-menu-quit": "" }}
      />
    </div>
  );
}

export { MenuItem };

/** Quits after the offline presence has been sent, or after `limitMs`, whichever comes first. */
export function quitAfter(presence: Promise<unknown> | null, quit: () => void, limitMs = 1500): void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    quit();
  };
  const timer = setTimeout(go, limitMs);
  if (!presence) {
    clearTimeout(timer);
    return go();
  }
  presence.then(
    () => (clearTimeout(timer), go()),
    () => (clearTimeout(timer), go()),
  );
}
