// Settings whose change a running translation must be restarted for, outside
// a room: the push-to-talk signature (the first value seen never restarts)
// and the voice mode switched from the language card (restarted once the
// switch is saved).
import { useCallback, useEffect, useRef } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { Settings } from "../../../platform/types";

/** activation | pttMode | pttReleaseMs | sorted keys joined by "+". */
export function pttSignature(s: {
  activation?: unknown;
  pttMode?: unknown;
  pttReleaseMs?: unknown;
  pttKeys?: unknown;
}): string {
  const keys = Array.isArray(s.pttKeys) ? s.pttKeys.map(String).sort().join("+") : "";
  return [String(s.activation ?? ""), String(s.pttMode ?? ""), String(s.pttReleaseMs ?? ""), keys].join("|");
}

export type VoiceMode = "translated" | "original";

export interface RestartInputs {
  settings: Settings;
  loaded: boolean;
  update: (patch: Partial<Settings>) => void;
  status: string;
  roomActive: boolean;
  restart: () => Promise<void>;
}

/** Restarts on push-to-talk changes; answers the voice-mode switch. */
export function useEngineRestarts({ settings, loaded, update, status, roomActive, restart }: RestartInputs): {
  switchVoiceMode: (mode: VoiceMode) => void;
} {
  const restartWanted = useRef(false);
  restartWanted.current = status === "running" && !roomActive;

  const sig = loaded ? pttSignature(settings) : null;
  const lastSig = useRef<string | null>(null);
  useEffect(() => {
    if (sig === null) return;
    const prev = lastSig.current;
    lastSig.current = sig;
    if (prev !== null && prev !== sig && restartWanted.current) void restart();
  }, [sig, restart]);

  const voiceMode = settings.voiceMode || "translated";
  const switchVoiceMode = useCallback(
    (mode: VoiceMode) => {
      if (mode === voiceMode) return;
      update({ voiceMode: mode });
      const saved = inShell ? NativeBridge.saveSettingsPatch({ voiceMode: mode }).catch(() => {}) : Promise.resolve();
      if (restartWanted.current) void saved.then(() => restart());
    },
    [voiceMode, update, restart],
  );
  return { switchVoiceMode };
}
