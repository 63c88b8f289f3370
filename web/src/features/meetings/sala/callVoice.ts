// Which of the user's voices goes into the video call during a room, decided
// every half second while the room lets the views choose: speech heard in the
// call that no room voice explains means someone in the call is outside the
// room, so the call gets the translated voice; two minutes of call speech that
// the room explains give the call the original voice back.

export const CALL_VOICE_STEP_MS = 500;
/** A room voice this recent still explains the call's speech. */
export const OWNED_GRACE_MS = 1500;
/** Unexplained call speech this long switches to the translated voice. */
export const UNOWNED_AFTER_MS = 2000;
/** Explained call speech this long switches back to the original voice. */
export const CLEAN_AFTER_MS = 120_000;

export interface CallVoiceAuto {
  mode: "translated" | "original";
  reason: "default" | "unowned";
  cleanSince: number | null;
  unownedSince: number | null;
  lastOwnedAt: number;
}

export function initialCallVoice(now: number): CallVoiceAuto {
  return { mode: "translated", reason: "default", cleanSince: null, unownedSince: null, lastOwnedAt: now - 1501 };
}

export interface CallVoiceInput {
  now: number;
  /** Speech is heard in the call. */
  callSpeech: boolean;
  /** Someone in the room's roster speaks. */
  someoneSpeaking: boolean;
  /** A room voice plays. */
  roomVoicePlaying: boolean;
}

export function stepCallVoice(s: CallVoiceAuto, i: CallVoiceInput): CallVoiceAuto {
  const roomSounds = i.someoneSpeaking || i.roomVoicePlaying;
  const lastOwnedAt = roomSounds ? i.now : s.lastOwnedAt;
  const owned = roomSounds || i.now - lastOwnedAt <= OWNED_GRACE_MS;
  if (i.callSpeech && !owned) {
    const unownedSince = s.unownedSince ?? i.now;
    if (i.now - unownedSince >= UNOWNED_AFTER_MS) {
      return { mode: "translated", reason: "unowned", cleanSince: null, unownedSince, lastOwnedAt };
    }
    return { ...s, unownedSince, lastOwnedAt };
  }
  const cleanSince = s.cleanSince ?? (i.callSpeech ? i.now : null);
  const next: CallVoiceAuto = { ...s, unownedSince: null, cleanSince, lastOwnedAt };
  if (next.mode === "translated" && cleanSince !== null && i.now - cleanSince >= CLEAN_AFTER_MS) {
    return { ...next, mode: "original", reason: "default" };
  }
  return next;
}
