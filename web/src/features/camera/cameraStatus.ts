// The virtual camera's status as far as the settings column needs it: whether
// the camera section is shown. Pulled once and then followed through
// "vcam-status", which is not replayed.
import { useEffect, useState } from "react";
import { inShell, VcamBridge } from "../../platform/bridge";
import type { VcamStatus } from "../../platform/types";
import { uiTextFor } from "../../platform/i18n/locale";
import { formatDelaySeconds } from "./delay";

export function useCameraStatus(): VcamStatus | null {
  const [status, setStatus] = useState<VcamStatus | null>(null);
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    let unlisten: (() => void) | null = null;
    VcamBridge.onStatus((s) => alive && setStatus(s)).then(
      (u) => (alive ? (unlisten = u) : u()),
      () => {},
    );
    VcamBridge.status().then(
      (s) => alive && setStatus((cur) => cur ?? s),
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);
  return status;
}

/** Milliseconds as seconds with one decimal, rounded to the nearest 100 ms, in the locale's digits. */
export const delaySeconds = formatDelaySeconds;

export function camSettingText(locale: string, key: "cam.ai.setting" | "cam.ai.setting.detail"): string {
  return uiTextFor(locale, key);
}
