// Elements that leave with an animation: `Presence` keeps a keyed child that
// its parent no longer renders until the child's leaving animation has ended.
// A child takes part through `usePresence` (or `useEnterLeave`); one that does
// not leaves at once.
import {
  Children,
  createContext,
  isValidElement,
  useContext,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  type Key,
  type ReactElement,
  type ReactNode,
} from "react";

interface PresenceSlot {
  /** True while the child is on its way out. */
  leaving: boolean;
  /** Marks the child as one that animates its leaving: `Presence` then waits for `done`. */
  join(): void;
  done(): void;
}

const Slot = createContext<PresenceSlot | null>(null);

const noop = () => {};

/** For a child of `Presence`: whether it is leaving, and the call that ends its stay. */
export function usePresence(): { leaving: boolean; done: () => void } {
  const slot = useContext(Slot);
  useLayoutEffect(() => slot?.join(), [slot]);
  return { leaving: slot?.leaving ?? false, done: slot?.done ?? noop };
}

interface Entry {
  key: Key;
  el: ReactElement;
  leaving: boolean;
}

function Item({ id, leaving, book, children }: { id: Key; leaving: boolean; book: Book; children: ReactNode }) {
  const slot = useMemo<PresenceSlot>(
    () => ({ leaving, join: () => void book.joined.add(id), done: () => book.finish(id) }),
    [leaving, book, id],
  );
  return <Slot.Provider value={slot}>{children}</Slot.Provider>;
}

/** What `Presence` keeps between renderings. */
interface Book {
  shown: Entry[];
  joined: Set<Key>;
  finished: Set<Key>;
  finish(id: Key): void;
}

export function Presence({ children }: { children: ReactNode }) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const book = useRef<Book | null>(null);
  book.current ??= {
    shown: [],
    joined: new Set(),
    finished: new Set(),
    finish(id) {
      this.finished.add(id);
      rerender();
    },
  };
  const b = book.current;
  const current: ReactElement[] = [];
  Children.forEach(children, (c) => {
    if (isValidElement(c) && c.key !== null) current.push(c);
  });
  const present = new Set(current.map((c) => c.key as Key));
  // Leaving children stay after the present child they followed (or first).
  const before: Entry[] = [];
  const after = new Map<Key, Entry[]>();
  let anchor: Key | null = null;
  for (const e of b.shown) {
    if (present.has(e.key)) {
      anchor = e.key;
      continue;
    }
    if (!b.joined.has(e.key) || b.finished.has(e.key)) continue;
    const leaving = { ...e, leaving: true };
    if (anchor === null) before.push(leaving);
    else after.set(anchor, [...(after.get(anchor) ?? []), leaving]);
  }
  const list: Entry[] = [...before];
  for (const c of current) {
    list.push({ key: c.key as Key, el: c, leaving: false });
    list.push(...(after.get(c.key as Key) ?? []));
  }
  useLayoutEffect(() => {
    b.shown = list;
    const kept = new Set(list.map((e) => e.key));
    for (const k of [...b.finished]) if (!kept.has(k) || present.has(k)) b.finished.delete(k);
    for (const k of [...b.joined]) if (!kept.has(k)) b.joined.delete(k);
  });
  return (
    <>
      {list.map((e) => (
        <Item key={e.key} id={e.key} leaving={e.leaving} book={b}>
          {e.el}
        </Item>
      ))}
    </>
  );
}
