// The events link of the bar: an audience listens to the user's translation
// through a web address. While translation runs with a listener room, that room
// stays registered with the web application; once the user looks at the link
// before that, a room is reserved and registered instead. While the link card
// is open, the user's current event is read every 10 s.
import { useEffect, useRef, useState } from "react";
import { NativeBridge, inShell } from "../../../platform/bridge";
import type { EventLink } from "../../../platform/backend/records";
import { createStore, useStore } from "../../../platform/store";
import {
  accountActionsOf,
  accountStore,
  useAccountSelection,
  webAddressMissing,
  webAddressMissingText,
} from "../../account";
import { useEngineSelection } from "../../engine";
import { useSettings } from "../../settings";

export const EVENTS_POLL_MS = 10_000;

export type Registration = { state: "idle" | "busy" | "ok" | "failed"; url: string };

// Whether the link card is open: the card says so while it is mounted.
const panel = createStore(false);
export function setLinkPanelOpen(open: boolean): void {
  panel.set(open);
}

export interface ListenerLinkPort {
  linkRoom(): Promise<string>;
  registerRoom(room: {
    id: string;
    visibility: "private" | "public";
    active?: boolean;
    name?: string;
    reserved?: boolean;
  }): Promise<{ event: { slug: string; url: string } | null }>;
  listEvents(): Promise<EventLink[]>;
}

function shellPort(): ListenerLinkPort {
  const a = () => accountActionsOf(accountStore());
  return {
    linkRoom: () => (inShell ? NativeBridge.linkRoom() : Promise.resolve("demo-link-room")),
    registerRoom: (room) => a().registerRoom(room),
    listEvents: () => a().listEvents(),
  };
}

export interface ListenerLink {
  /** The listener room: the engine's, else the reserved one. */
  room: string;
  reserved: boolean;
  registration: Registration;
  event: EventLink | null;
}

const visibilityOf = (v: unknown): "private" | "public" => (v === "public" ? "public" : "private");

/** Run once for the bar (it keeps the registration while the bar lives). */
export function useListenerLink(port: ListenerLinkPort = shellPort()): ListenerLink {
  const open = useStore(panel);
  const engineRoom = useEngineSelection((s) => s.state.room, Object.is);
  const usable = useAccountSelection((a) => a.ready && (a.mode === "mock" || !!a.user));
  const name = useAccountSelection((a) => a.profile?.displayName || "");
  const visibility = visibilityOf(useSettings().settings.roomVisibility);
  const portRef = useRef(port);
  portRef.current = port;

  // 1. Reserving a room once the link was looked at while the engine had none.
  const [reservedId, setReservedId] = useState<string | null>(null);
  const asked = useRef(false);
  const reserveGen = useRef(0);
  useEffect(() => {
    if (engineRoom) {
      reserveGen.current++;
      asked.current = false;
      setReservedId(null);
      return;
    }
    if (!open || asked.current) return;
    asked.current = true;
    const gen = ++reserveGen.current;
    portRef.current.linkRoom().then(
      (id) => {
        if (gen === reserveGen.current && typeof id === "string" && id) setReservedId(id);
      },
      () => {},
    );
  }, [open, engineRoom]);

  const room = engineRoom || reservedId || "";
  const reserved = !engineRoom && !!reservedId;

  // 2. Registration of the listener room; a room left behind is marked inactive.
  const [registration, setRegistration] = useState<Registration>({ state: "idle", url: "" });
  const registered = useRef<string>("");
  const regGen = useRef(0);
  useEffect(() => {
    if (!usable) return;
    const prev = registered.current;
    registered.current = room;
    if (prev && prev !== room) portRef.current.registerRoom({ id: prev, visibility, active: false }).catch(() => {});
    const gen = ++regGen.current;
    if (!room) {
      setRegistration({ state: "idle", url: "" });
      return;
    }
    setRegistration({ state: "busy", url: "" });
    portRef.current.registerRoom({ id: room, visibility, name, ...(reserved ? { reserved: true } : {}) }).then(
      (r) => {
        if (gen === regGen.current) setRegistration({ state: "ok", url: r?.event?.url ?? "" });
      },
      () => {
        if (gen === regGen.current) setRegistration({ state: "failed", url: "" });
      },
    );
    // The name is sent with each registration but does not start one by itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room, reserved, visibility, usable]);

  // 3. The current event, while the card is open.
  const [event, setEvent] = useState<EventLink | null>(null);
  useEffect(() => {
    if (!open || !usable) return;
    let live = true;
    const read = () =>
      portRef.current.listEvents().then(
        (list) => {
          if (live && Array.isArray(list)) setEvent(list.find((e) => e.state !== "ended") ?? null);
        },
        () => {},
      );
    void read();
    const t = setInterval(read, EVENTS_POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [open, usable]);

  return { room, reserved, registration, event };
}

/** Opens a page of the web application signed in (a hand-off address), else plainly; without its address `show` says so. */
export async function openWebSignedIn(path: string, show: (text: string) => void): Promise<void> {
  const a = accountStore().getSnapshot();
  if (webAddressMissing(a)) return show(webAddressMissingText());
  let url = "";
  if (a.user && a.backend) url = await a.backend.webHandoffUrl(a.webUrl, path).catch(() => "");
  if (!inShell) {
    if (url) window.open(url, "_blank", "noopener");
    return;
  }
  if (url) await NativeBridge.openUrl(url).catch(() => {});
  else await NativeBridge.openWeb(path.replace(/^\/+/, "")).catch(() => {});
}
