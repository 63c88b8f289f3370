// The rooms window: the room entry on its own, as a dialog. The native side
// shows it with the entry's parameters (the page's address at first, then
// "vt://panel-open"); once a room is started from it or the entry is closed,
// the window hides itself. Rooms then live in the bar.
import { useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { ShellWindow } from "../../platform/window";
import { useSettings } from "../../features/settings";
import { ownLanguages } from "../../features/engine";
import { useBackend, useOrgBrand, useApplyBrand } from "../../features/account";
import {
  entryRequestFromQuery,
  normalizeEntryRequest,
  openMeetingRoom,
  SalaEntry,
  useSala,
} from "../../features/meetings";

export function SalaApp() {
  const { settings, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const account = useBackend();
  const brand = useOrgBrand(account);
  useApplyBrand(brand, uiText("sala.window"));
  const { model, sala } = useSala({ drainLinks: false });
  const [opening, setOpening] = useState(false);

  // The first request comes with the page's address; later ones as events.
  useEffect(() => {
    model.openEntry(entryRequestFromQuery(new URLSearchParams(location.search)));
  }, [model]);
  useNativeEvents(
    (subs) => {
      if (!inShell) return;
      subs.add(NativeEvents.onPanelOpen((p) => model.openEntry(normalizeEntryRequest(p))));
    },
    [model],
  );

  // Once the entry is done (a room started, or cancelled), the window goes.
  const hadEntry = useRef(false);
  useEffect(() => {
    if (sala.entry) hadEntry.current = true;
    else if (hadEntry.current) {
      hadEntry.current = false;
      if (inShell) void ShellWindow.hide();
    }
  }, [sala.entry]);

  const { mine } = ownLanguages(settings.myLang, settings.targetLang, system.lang);
  const signedOut = account.ready && account.mode === "supabase" && !account.user;
  const openInMeeting = async (id: string) => {
    setOpening(true);
    try {
      const ok = await openMeetingRoom(
        { backend: account.backend, user: account.user, webUrl: account.webUrl, renewSession: account.renewSession },
        id,
      );
      if (ok) model.closeEntry();
    } catch {
      // The entry stays open: the user may try again.
    } finally {
      setOpening(false);
    }
  };

  return (
    <div data-app="sala" className="flex h-full flex-col bg-bg p-5 text-ink">
      <main
        data-sala-window=""
        data-busy={opening ? "" : undefined}
        aria-busy={opening || undefined}
        className="mx-auto flex w-full max-w-[440px] min-h-0 flex-1 flex-col overflow-y-auto"
      >
        {sala.entry ? (
          <SalaEntry
            sala={{ ...sala, create: model.create, enter: model.enter, closeEntry: model.closeEntry }}
            mine={mine}
            signedOut={signedOut}
            onSignIn={() => void (inShell ? NativeBridge.showLogin().catch(() => {}) : undefined)}
            onCreateMeeting={(visibility) => {
              void account.createMeeting({ visibility }).then(
                (m) => openInMeeting(m.id),
                () => {},
              );
            }}
            onOpenMeeting={(id) => void openInMeeting(id)}
            upcoming={[]}
            now={Date.now()}
            onAgenda={() => {
              if (inShell) NativeBridge.openWindow("agenda").catch(() => {});
            }}
            callOpen={false}
            resolveVenue={(id) => account.roomVenue(id)}
          />
        ) : (
          <p className="m-auto text-caption text-muted">{uiText("sala.busy")}</p>
        )}
      </main>
    </div>
  );
}
