// The window's frame: rounded panel, a top strip that drags the window, quit
// at the start side and close (the app stays in the tray) at the end side.
// Between them the strip holds a slot where a view may put a one-line title
// when it needs the rest of the window's height (the sign-in view once the
// code form shows).
import { createContext, useContext, useState, type ReactNode } from "react";
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";

const TitleSlot = createContext<HTMLElement | null>(null);

/** The element in the frame's top strip that a view may portal its title into (null outside a frame). */
export const useFrameTitleSlot = () => useContext(TitleSlot);

export function Frame({ quit, bare, children }: { quit: boolean; bare?: boolean; children: ReactNode }) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  return (
    <div
      className="flex h-full flex-col overflow-hidden rounded-[18px] border border-line bg-surface text-ink"
      data-frame
    >
      <div data-drag-region className="flex h-10 shrink-0 items-center gap-2 px-3">
        <div className="flex flex-1 basis-0 justify-start">
          {quit && (
            <button
              type="button"
              data-no-drag
              title={uiText("general.quit")}
              onClick={() => inShell && NativeBridge.quit().catch(() => {})}
              className="rounded-sm px-2 py-1 text-caption text-muted hover:bg-surface-2 hover:text-ink"
            >
              {uiText("general.quit.btn")}
            </button>
          )}
        </div>
        <div ref={setSlot} data-frame-title className="flex min-w-0 justify-center" />
        <div className="flex flex-1 basis-0 justify-end">
          {!bare && (
            <button
              type="button"
              data-no-drag
              aria-label={uiText("login.close")}
              title={uiText("login.close")}
              onClick={() => inShell && NativeBridge.hideLogin().catch(() => {})}
              className="grid size-7 place-items-center rounded-full bg-surface-2 text-muted hover:bg-surface-3 hover:text-ink"
            >
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden>
                <path d="M2 2l8 8M10 2l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </button>
          )}
        </div>
      </div>
      <TitleSlot.Provider value={slot}>
        <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">{children}</div>
      </TitleSlot.Provider>
    </div>
  );
}
