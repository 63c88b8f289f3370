// The bar's menus, loaded when one first opens: the profile menu (the
// account's card and actions) and the island menu (dock, transparency, hide,
// quit).
import { useState, type ReactNode } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { useScreenComposited } from "../../../platform/composited";
import { keepFromBar } from "../../../ui/bar/CardHeader";
import { ConfirmButtons } from "../../../ui/kit";
import type { ActionTable } from "../actions/useActionTable";
import { Face, MenuItem, type Me } from "./Menus";

const Divider = () => <div role="separator" className="my-1 h-px bg-white/10" />;

/** The profile menu; its items run the table's actions and show their labels. */
export function ProfileMenu({
  table,
  me,
  updateTo,
  onUpdate,
  extra,
}: {
  table: ActionTable;
  me: Me;
  updateTo: string | null;
  onUpdate: () => void;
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
      <MenuItem title={table.label("account.web")} onClick={() => table.run("account.web")} />
      <MenuItem
        title={table.label("tour.start")}
        onClick={() => table.run("tour.start")}
        attrs={{ "data-profile-tour": "" }}
      />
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
          <span className="flex justify-end gap-2">
            <ConfirmButtons
              look="bar"
              size="sm"
              cancelLabel={uiText("account.signOut.cancel")}
              confirmLabel={uiText("account.signOut.btn")}
              attrs={keepFromBar}
              confirmAttrs={{ "data-profile-signout": "" }}
              onCancel={() => setConfirming(false)}
              onConfirm={() => table.run("account.signOut")}
            />
          </span>
        </div>
      ) : (
        <MenuItem title={table.label("account.signOut")} onClick={() => setConfirming(true)} />
      )}
    </div>
  );
}

/** The island menu; its items run the table's actions and show their labels. */
export function IslandMenu({
  table,
  dock,
  extra,
}: {
  table: ActionTable;
  /** Docking on the meeting's or a maximized window, while the bar is docked or a window to dock on is there. */
  dock: { docked: boolean; onToggle: () => void } | null;
  /** Items the features add to this menu. */
  extra?: ReactNode;
}) {
  // Without a compositing manager the window system draws no window's
  // transparency: the item would open a slider that changes nothing.
  const composited = useScreenComposited();
  return (
    <div role="menu" aria-label={uiText("island.menu")} data-island-menu="" data-no-toggle="" className="flex flex-col">
      {dock ? (
        <MenuItem
          title={dock.docked ? uiText("dock.release") : table.label("meeting.dock")}
          detail={uiText("dock.detail")}
          onClick={dock.onToggle}
          attrs={{ "data-dock-menu": dock.docked ? "release" : "attach" }}
        />
      ) : null}
      {extra}
      {composited ? (
        <MenuItem
          title={table.label("opacity.open")}
          detail={uiText("island.menu.opacity.detail")}
          onClick={() => table.run("opacity.open")}
          attrs={{ "data-menu-opacity": "" }}
        />
      ) : null}
      <MenuItem
        title={table.label("island.hide")}
        detail={uiText("island.menu.hide.detail")}
        onClick={() => table.run("island.hide")}
        attrs={{ "data-menu-hide": "" }}
      />
      <MenuItem
        title={table.label("island.quit")}
        detail={uiText("island.menu.quit.detail")}
        onClick={() => table.run("island.quit")}
        danger
        attrs={{ "data-menu-quit": "" }}
      />
    </div>
  );
}
