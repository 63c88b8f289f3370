// The window's frame: rounded panel, a top strip that drags the window, quit
// at the start side and close (the app stays in the tray) at the end side.
import type { ReactNode } from "react";
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";

export function Frame({ quit, bare, children }: { quit: boolean; bare?: boolean; children: ReactNode }) {
  return (
    <div
      className="flex h-full flex-col overflow-hidden rounded-[18px] border border-line bg-surface text-ink"
      data-frame
    >
      <div data-drag-region className="flex h-10 shrink-0 items-center justify-between px-3">
        {quit ? (
          <button
            type="button"
            data-no-drag
            title={uiText("general.quit")}
            onClick={() => inShell && NativeBridge.quit().catch(() => {})}
            className="rounded-sm px-2 py-1 text-caption text-muted hover:bg-surface-2 hover:text-ink"
          >
            {uiText("general.quit.btn")}
          </button>
        ) : (
          <span />
        )}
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
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">{children}</div>
    </div>
  );
}
