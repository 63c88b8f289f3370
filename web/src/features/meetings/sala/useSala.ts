// The room model as views hold it: the model on the page's engine, account and
// native side, and the hooks that read it. The bar's model is one per page,
// shared by its cards and drawn from wherever the bar shows rooms.
import { useState } from "react";
import { NativeBridge, inShell } from "../../../platform/bridge";
import { NativeEvents, listen } from "../../../platform/events";
import { clientLog } from "../../../platform/log";
import { useStore } from "../../../platform/store";
import { accountActionsOf, accountStore } from "../../account";
import { engineStore } from "../../engine";
import { SalaModel, type SalaPort, type SalaSnapshot } from "./salaModel";
import { previewSala } from "./preview";

/** The display name of the page's account: the profile's, else the user's, else empty. */
export function accountDisplayName(): string {
  const a = accountStore().getSnapshot();
  return a.profile?.displayName || a.user?.name || "";
}

export function shellSalaPort(displayName: () => string = accountDisplayName): SalaPort {
  const account = () => accountActionsOf(accountStore());
  return {
    inShell,
    engine: engineStore(),
    displayName,
    newSalaId: () => NativeBridge.newSalaId(),
    takeSalaLinks: () => NativeBridge.takeSalaLinks(),
    setSalaHears: (hears) => NativeBridge.setSalaHears(hears),
    setSalaCallVoice: (voice) => NativeBridge.setSalaCallVoice(voice),
    onSalaLink: (h) => NativeEvents.onSalaLink(h),
    onRoomEvent: (h) =>
      listen<{ direction?: unknown; event?: unknown } | null>("vt://event", (p) => {
        if (p?.direction === "room") h(p.event);
      }),
    registerRoom: ({ id, visibility, name }) => account().registerRoom({ id, visibility, ...(name ? { name } : {}) }),
    listRoomMembers: (room) => account().listRoomMembers(room),
    decideRoomMember: (room, userId, action) => account().decideRoomMember(room, userId, action),
    log: (level, event, message, fields) => clientLog(level, event, message, { ...fields }),
    now: () => Date.now(),
  };
}

const pageQuery = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

/** The model and its picture; the model lives as long as the view. */
export function useSala(options: { drainLinks?: boolean } = {}): { model: SalaModel; sala: SalaSnapshot } {
  const drain = options.drainLinks ?? true;
  const [model] = useState(
    () => new SalaModel(shellSalaPort(), { drainLinks: drain, preview: inShell ? null : previewSala(pageQuery()) }),
  );
  const sala = useStore(model);
  return { model, sala };
}

let barModel: SalaModel | null = null;

/** The bar's model: it takes the queued room links. */
export function barSalaModel(): SalaModel {
  barModel ??= new SalaModel(shellSalaPort(), {
    drainLinks: true,
    preview: inShell ? null : previewSala(pageQuery()),
  });
  return barModel;
}

/**
 * The bar's room picture; `select` narrows what re-renders the reader, and
 * `same` decides whether a new selection differs (Object.is unless given).
 */
export function useBarSala(): SalaSnapshot;
export function useBarSala<T>(select: (s: SalaSnapshot) => T, same?: (held: T, next: T) => boolean): T;
export function useBarSala<T>(select?: (s: SalaSnapshot) => T, same?: (held: T, next: T) => boolean): T {
  return useStore(barSalaModel(), select ?? (whole as (s: SalaSnapshot) => T), same);
}

const whole = (s: SalaSnapshot) => s;
