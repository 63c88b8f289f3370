// Push-to-talk chords: the names the native key source compares with the keys
// it sees. Letters and digits come from the physical key, so a chord recorded
// on one keyboard layout means the same keys on another.

export type ChordKeyEvent = Pick<KeyboardEvent, "key" | "code">;

const named: Readonly<Record<string, string>> = {
  Control: "Ctrl",
  Alt: "Alt",
  AltGraph: "Alt",
  Shift: "Shift",
  Meta: "Win",
  OS: "Win",
  " ": "Space",
  Enter: "Enter",
  Tab: "Tab",
  Escape: "Esc",
  Backspace: "Backspace",
  CapsLock: "CapsLock",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Insert: "Insert",
  Delete: "Delete",
};

export const CHORD_MODIFIERS = ["Ctrl", "Alt", "Shift", "Win"] as const;

/** The key's name in a chord, or null for a key the native side cannot name. */
export function chordKeyName(e: ChordKeyEvent): string | null {
  if (Object.hasOwn(named, e.key)) return named[e.key]!;
  const code = e.code ?? "";
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1]!;
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1]!;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(e.key)) return e.key;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Kp${m[1]}`;
  return null;
}

/** Without repeats, the modifiers first (Ctrl, Alt, Shift, Win), then the other keys alphabetically. */
export function normalizeChord(names: Iterable<string>): string[] {
  const set = Array.from(new Set(names));
  const mods = CHORD_MODIFIERS.filter((m) => set.includes(m));
  const rest = set.filter((n) => !(CHORD_MODIFIERS as readonly string[]).includes(n));
  rest.sort((a, b) => a.localeCompare(b));
  return [...mods, ...rest];
}

/** The keys pressed since reset(); the first release finishes the chord. */
export class ChordRecorder {
  private seen = new Set<string>();

  reset(): void {
    this.seen.clear();
  }

  keydown(e: ChordKeyEvent): void {
    const name = chordKeyName(e);
    if (name) this.seen.add(name);
  }

  /** The finished chord, or null while no named key has been pressed. */
  keyup(_e?: ChordKeyEvent): string[] | null {
    return this.seen.size > 0 ? normalizeChord(this.seen) : null;
  }

  current(): string[] {
    return normalizeChord(this.seen);
  }

  get empty(): boolean {
    return this.seen.size === 0;
  }
}
