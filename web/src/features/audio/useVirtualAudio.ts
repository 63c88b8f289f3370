// The virtual microphone's status, asked of the native side when the view
// appears and every 4 s while it is on screen.
import { useCallback, useEffect, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import type { VirtualAudioStatus } from "../../platform/types";
import { usePageVisible } from "../../platform/visibility";
import { previewVmicStatus } from "./rules/vmic";

export const VMIC_POLL_MS = 4000;

export function useVirtualAudioStatus(): {
  status: VirtualAudioStatus | null;
  platform: string | null;
  refresh: () => void;
} {
  const [status, setStatus] = useState<VirtualAudioStatus | null>(() =>
    inShell || typeof location === "undefined" ? null : previewVmicStatus(location.search),
  );
  const shown = usePageVisible();
  const refresh = useCallback(() => {
    if (!inShell) return;
    NativeBridge.virtualAudioStatus().then(setStatus, () => {
      // The last status stays on screen.
    });
  }, []);
  useEffect(() => {
    if (!inShell || !shown) return;
    refresh();
    const t = setInterval(refresh, VMIC_POLL_MS);
    return () => clearInterval(t);
  }, [refresh, shown]);
  return { status, platform: status?.platform ?? null, refresh };
}
