// The virtual camera's status as far as the settings column needs it: whether
// the camera section is shown. Pulled once and then followed through
// "vcam-status", which is not replayed.
import { useEffect, useState } from "react";
import { inShell, VcamBridge } from "../../shared/bridge";
import type { VcamStatus } from "../../shared/types";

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
export function delaySeconds(ms: number, locale: string): string {
  const tenths = Math.round((Number(ms) || 0) / 100) / 10;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(tenths);
}

// The two camera texts this column shows. They belong to the camera's own text
// table; until that table exists they live here, English first.
const camTexts: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  "en-US": {
    "cam.ai.setting": "Show the “AI translation” label",
    "cam.ai.setting.detail": "With the camera on, it is shown in the video the others receive; without a camera, only on your screen.",
  },
  "pt-BR": {
    "cam.ai.setting": "Mostrar o selo “Tradução por IA”",
    "cam.ai.setting.detail": "Com a câmera ligada, aparece no vídeo que os outros recebem; sem câmera, só na sua tela.",
  },
};

export function camSettingText(locale: string, key: "cam.ai.setting" | "cam.ai.setting.detail"): string {
  return camTexts[locale]?.[key] ?? camTexts["en-US"]![key]!;
}
