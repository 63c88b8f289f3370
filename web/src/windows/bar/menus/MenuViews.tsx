// The bar's menus, loaded when one first opens: the profile menu (the
// account's card and actions) and the island menu (dock, transparency, hide,
// quit).
import { useState, type ReactNode } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { keepFromBar } from "../../../ui/bar/CardHeader";
import { Face, MenuItem, type Me } from "./Menus";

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
  dock,
  onOpacity,
  onHide,
  onQuit,
  extra,
}: {
  /** Docking on the meeting's or a maximized window, while the bar is docked or a window to dock on is there. */
  dock: { docked: boolean; onToggle: () => void } | null;
  onOpacity: () => void;
  onHide: () => void;
  onQuit: () => void;
  /** Items the features add to this menu. */
  extra?: ReactNode;
}) {
  return (
    <div role="menu" aria-label={uiText("island.menu")} data-island-menu="" data-no-toggle="" className="flex flex-col">
      {dock ? (
        <MenuItem
          title={dock.docked ? uiText("dock.release") : uiText("dock.attach")}
          detail={uiText("dock.detail")}
          onClick={dock.onToggle}
          attrs={{ "data-dock-menu": dock.docked ? "release" : "attach" }}
        />
      ) : null}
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
