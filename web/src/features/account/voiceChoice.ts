// The user's voice choice and the voice id the engine gets for it.
import { readVoiceChoice, type GenericPick, type Voice, type VoiceChoice } from "../../platform/backend/records";

export const VOICE_CHOICE_KEY = "vt-voice-choice";
export const BUILT_IN_GENERIC = { m: "vt-en-m-51", f: "vt-en-f-51" } as const;

export function readStoredChoice(): VoiceChoice | null {
  try {
    return readVoiceChoice(localStorage.getItem(VOICE_CHOICE_KEY));
  } catch {
    return null;
  }
}

export function storeChoice(choice: VoiceChoice): void {
  try {
    localStorage.setItem(VOICE_CHOICE_KEY, choice);
  } catch {
    /* the choice still holds for this page */
  }
}

/** The active voice with a provider id; else the newest cloned one; else none. */
export function ownVoice(voices: readonly Voice[]): Voice | null {
  const active = voices.find((v) => v.isActive && v.providerVoiceId);
  if (active) return active;
  let best: Voice | null = null;
  for (const v of voices) {
    if (v.kind === "cloned" && v.providerVoiceId && (!best || v.createdAt > best.createdAt)) best = v;
  }
  return best;
}

export function effectiveChoice(stored: VoiceChoice | null, voices: readonly Voice[]): VoiceChoice {
  if (stored && stored !== "own") return stored;
  return ownVoice(voices) ? "own" : "auto";
}

export function engineVoiceId(choice: VoiceChoice, voices: readonly Voice[], picks: readonly GenericPick[]): string {
  if (choice === "male" || choice === "female") {
    const g = choice === "male" ? "m" : "f";
    const mine = picks.filter((p) => p.gender === g).sort((a, b) => a.position - b.position)[0];
    return mine?.providerVoiceId ?? BUILT_IN_GENERIC[g];
  }
  if (choice === "own") return ownVoice(voices)?.providerVoiceId ?? "";
  if (choice.startsWith("bank:")) return choice.slice(5);
  return "";
}
