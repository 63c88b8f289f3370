// The caption controls the bar draws whether or not captions show: the
// preparation card and the caption-mode button and notes.
import type { ReactNode } from "react";
import type { TextKey } from "../../platform/i18n/texts";
import { uiText } from "../../platform/i18n/locale";
import { stopBarPointer } from "../../ui/bar/pointer";

// ---- preparation ---------------------------------------------------------------

export interface PrepStepView {
  id: "stt" | "mt" | "voice";
  state: string;
}

export function PrepCard({
  steps,
  compact = false,
  eta,
  onCancel,
}: {
  steps: readonly PrepStepView[];
  compact?: boolean;
  eta?: string | null;
  onCancel?: (() => void) | null;
}) {
  const hint = eta || uiText("prep.hint");
  return (
    <div
      role="status"
      data-prep={eta ? "starting" : "connecting"}
      data-no-toggle=""
      className={`rounded-[10px] bg-surface-2 text-caption ${compact ? "px-2 py-1.5" : "px-3 py-2.5"}`}
    >
      <div className="flex min-w-0 items-center gap-2">
        <span className="shrink-0 font-semibold">{uiText("prep.title")}</span>
        {!compact ? <span className="min-w-0 flex-1 truncate text-ink-2">{hint}</span> : <span className="flex-1" />}
        {onCancel ? (
          <button
            type="button"
            data-prep-cancel=""
            className="shrink-0 font-semibold text-ink-2 hover:text-ink"
            onClick={onCancel}
            {...stopBarPointer}
          >
            {uiText("common.cancel")}
          </button>
        ) : null}
      </div>
      <div className={`flex flex-wrap gap-1.5 ${compact ? "mt-1" : "mt-2"}`}>
        {steps.map((s) => {
          const ready = s.state === "ready";
          const down = s.state === "down";
          return (
            <span
              key={s.id}
              data-step={s.id}
              data-step-state={s.state}
              title={down ? uiText("prep.step.down") : undefined}
              className={`inline-flex h-5 items-center gap-1 rounded-full px-2 text-micro font-semibold ${ready ? "bg-accent-soft text-accent-ink" : down ? "bg-danger-soft text-danger" : "bg-surface-3 text-ink-2"}`}
            >
              {ready ? (
                <span aria-hidden>✓</span>
              ) : (
                <span aria-hidden className={`size-1.5 rounded-full ${down ? "bg-danger" : "bg-control-off"}`} />
              )}
              {uiText(`prep.step.${s.id}`)}
            </span>
          );
        })}
      </div>
      {compact ? <div className="mt-1 truncate text-ink-2">{hint}</div> : null}
    </div>
  );
}

// ---- caption modes ---------------------------------------------------------------

export type CaptionMode = "island" | "left" | "below" | "free";

export const captionModeLabelKeys: Readonly<Record<CaptionMode, TextKey>> = {
  island: "captions.btn.island",
  left: "captions.btn.left",
  below: "captions.btn.below",
  free: "captions.btn.free",
};

const ELSEWHERE_KEYS: Readonly<Record<CaptionMode, TextKey | null>> = {
  island: null,
  left: "captions.here.left",
  below: "captions.here.below",
  free: "captions.here.free",
};

export function CaptionModeIcon({ mode, size = 14 }: { mode: string; size?: number }) {
  const common = {
    fill: "none",
    stroke: "currentColor",
    strokeWidth: 2,
    strokeLinecap: "round",
    strokeLinejoin: "round",
  } as const;
  let shapes: ReactNode;
  if (mode === "left") {
    shapes = (
      <>
        <rect x={3} y={3} width={18} height={18} rx={2} />
        <path d="M9 3v18" />
        <path d="M5 8h2" />
        <path d="M5 12h2" />
      </>
    );
  } else if (mode === "below") {
    shapes = (
      <>
        <rect x={3} y={3} width={18} height={18} rx={2} />
        <path d="M3 15h18" />
        <path d="M8 18h8" />
      </>
    );
  } else if (mode === "free") {
    shapes = (
      <>
        <rect x={8} y={9} width={12} height={9} rx={2} />
        <path d="M4 4h4" />
        <path d="M4 4v4" />
        <path d="M20 20h-2" />
        <path d="M5 13v3a2 2 0 0 0 2 2h1" />
      </>
    );
  } else {
    shapes = (
      <>
        <rect x={3} y={5} width={18} height={14} rx={2} />
        <path d="M7 15h4" />
        <path d="M15 15h2" />
        <path d="M7 11h2" />
        <path d="M13 11h4" />
      </>
    );
  }
  return (
    <svg data-caption-mode-icon={mode} width={size} height={size} viewBox="0 0 24 24" aria-hidden {...common}>
      {shapes}
    </svg>
  );
}

const asMode = (m: string): CaptionMode => (m === "left" || m === "below" || m === "free" ? m : "island");

export function CaptionModeButton({ mode, onClick }: { mode: string; onClick: () => void }) {
  const label = `${uiText(captionModeLabelKeys[asMode(mode)])} · ${uiText("captions.btn.next")}`;
  return (
    <button
      type="button"
      data-caption-mode-button={mode}
      data-active=""
      aria-label={label}
      title={label}
      onClick={onClick}
      className="inline-flex size-7 items-center justify-center rounded-full bg-accent-soft text-accent-ink"
      {...stopBarPointer}
    >
      <CaptionModeIcon mode={mode} />
    </button>
  );
}

export function CaptionsElsewhere({ mode }: { mode: string }) {
  const key = ELSEWHERE_KEYS[asMode(mode)];
  if (!key) return null;
  return (
    <div data-captions-elsewhere={mode} className="flex items-center gap-1.5 text-caption text-muted">
      <CaptionModeIcon mode={mode} size={13} />
      <span>{uiText(key)}</span>
    </div>
  );
}
