// The bar's hold on the virtual camera: the round camera button of the
// island's button row (the camera line and panel are in ./CameraPanel, loaded
// when they first show).
import { Camera, ChevronLeft } from "lucide-react";
import type { VcamStatus } from "../../../platform/types";
import { cameraSupported } from "../rules/camera";
import { cameraCard, type CameraCard, type CardTone } from "../rules/card";
import { useVcamStatus } from "../store";
import { camText } from "../texts";

import { stopBarPointer } from "../../../ui/bar/pointer";

export const TONE_BG: Readonly<Record<CardTone, string>> = {
  live: "bg-accent",
  info: "bg-info",
  warn: "bg-warning",
  err: "bg-danger",
  off: "bg-muted",
};

/** The browser engine's platform text, which decides the texts of another platform's states. */
export const enginePlatform = () => (typeof navigator === "undefined" ? "" : (navigator.platform ?? ""));

export function cardOf(status: VcamStatus): CameraCard {
  return cameraCard(status, enginePlatform());
}

// ---- the camera button -----------------------------------------------------------------------

export function CameraButton({ active, onClick, titleOn }: { active: boolean; onClick: () => void; titleOn?: string }) {
  const status = useVcamStatus();
  if (!status || !cameraSupported(status)) return null;
  const card = cardOf(status);
  const lit = active || status.enabled;
  const label = camText("cam.button");
  return (
    <button
      type="button"
      aria-label={label}
      title={status.enabled && titleOn ? titleOn : label}
      aria-expanded={active}
      data-pop-trigger=""
      data-camera-open=""
      data-tour="camera"
      data-active={lit ? "" : undefined}
      onClick={onClick}
      {...stopBarPointer}
      className={`relative inline-flex size-7 shrink-0 items-center justify-center rounded-full ${lit ? "bg-white/20 text-white" : "text-white/80 hover:bg-white/10 hover:text-white"}`}
    >
      <Camera size={15} aria-hidden />
      {status.enabled && card.tone !== "live" ? (
        <span
          aria-hidden
          data-camera-dot={card.tone}
          className={`absolute end-0.5 top-0.5 size-[7px] rounded-full ${TONE_BG[card.tone]}`}
        />
      ) : null}
    </button>
  );
}

/** The round back button of the avatar-pick view's header. */
export function BackButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      {...stopBarPointer}
      className="inline-flex size-7 shrink-0 items-center justify-center rounded-full bg-white/10 text-white/90 hover:bg-white/20 rtl:[&_svg]:rotate-180"
    >
      <ChevronLeft size={15} />
    </button>
  );
}
