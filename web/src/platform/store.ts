// The one way a page keeps state that several views and modules share: a store
// holds a value and tells its listeners when it changes; what feeds it (native
// events, a poll) may start with its first listener and stop with its last.
// Views read a store through `useStore(store, select, same)`, on React's
// useSyncExternalStore: a view renders again only when what it selects has
// changed, by `same` (Object.is unless given). Notices that carry something
// (a cache key, a user) go through the listener set the stores are built on.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";

export type Unsubscribe = () => void;

/** Listeners told of each notice in the order they came. */
export interface ListenerSet<A extends unknown[] = []> {
  /** Adds a listener; answers its removal (removing it twice is harmless). */
  add(listener: (...args: A) => void): Unsubscribe;
  /**
   * Tells every listener. One that throws keeps none of the others from
   * hearing: its error is reported as the page's uncaught errors are.
   */
  emit(...args: A): void;
  readonly size: number;
}

// The page's own report of an uncaught error (its error event), else the console.
const report = (e: unknown): void => {
  if (typeof reportError === "function") reportError(e);
  else console.error(e);
};

export interface ListenerHooks {
  /** Runs as the first listener comes; what it answers runs as the last one goes. */
  start?: () => void | (() => void);
}

export function listenerSet<A extends unknown[] = []>(hooks: ListenerHooks = {}): ListenerSet<A> {
  const listeners = new Set<(...args: A) => void>();
  let stop: void | (() => void);
  return {
    add(listener) {
      // A function added twice counts twice, so that each removal is its own.
      const entry = (...args: A) => listener(...args);
      listeners.add(entry);
      if (listeners.size === 1 && hooks.start) stop = hooks.start();
      return () => {
        if (!listeners.delete(entry) || listeners.size > 0) return;
        const s = stop;
        stop = undefined;
        s?.();
      };
    },
    emit(...args) {
      // A listener may leave or add others as it hears: the notice goes to those there when it began.
      for (const l of Array.from(listeners)) {
        try {
          l(...args);
        } catch (e) {
          report(e);
        }
      }
    },
    get size() {
      return listeners.size;
    },
  };
}

/** What a view or a module reads of a store. */
export interface ReadableStore<S> {
  getSnapshot(): S;
  subscribe(listener: () => void): Unsubscribe;
}

export interface Store<S> extends ReadableStore<S> {
  /** A new value (or a function of the current one); listeners hear only when it differs by Object.is. */
  set(next: S | ((current: S) => S)): void;
}

/**
 * A store holding `initial`. A value that is itself a function is set only
 * through the updater form (`set(() => fn)`).
 */
export function createStore<S>(initial: S, hooks: ListenerHooks = {}): Store<S> {
  let value = initial;
  const listeners = listenerSet(hooks);
  return {
    getSnapshot: () => value,
    subscribe: (listener) => listeners.add(listener),
    set: (next) => {
      const v = typeof next === "function" ? (next as (current: S) => S)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      listeners.emit();
    },
  };
}

/** Field by field equality of two records (one level deep), for selections of several values. */
export function sameFields<T extends object>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  const ka = Object.keys(a) as (keyof T)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && Object.is(a[k], b[k]));
}

const whole = <S>(s: S) => s;

/**
 * What the view reads of `store`: the whole value, or `select` of it. The view
 * renders again when the selection changes by `same` (Object.is unless given);
 * an equal selection keeps the one the view holds, so that a selector that
 * builds a new record each time does not render the view again. `select` may
 * read the view's props: a new selector is applied at once.
 */
export function useStore<S>(store: ReadableStore<S>): S;
export function useStore<S, T>(
  store: ReadableStore<S>,
  select: (state: S) => T,
  same?: (held: T, next: T) => boolean,
): T;
export function useStore<S, T>(
  store: ReadableStore<S>,
  select: (state: S) => T = whole as (state: S) => T,
  same: (held: T, next: T) => boolean = Object.is,
): T {
  // The selection the view last committed: a new selector's equal result keeps it.
  const committed = useRef<{ value: T } | null>(null);
  const read = useMemo(() => {
    let memo: { state: S; value: T } | null = null;
    return (): T => {
      const state = store.getSnapshot();
      if (memo && Object.is(memo.state, state)) return memo.value;
      const next = select(state);
      const held = memo ?? committed.current;
      if (held && same(held.value, next)) {
        memo = { state, value: held.value };
        return held.value;
      }
      memo = { state, value: next };
      return next;
    };
  }, [store, select, same]);
  const subscribe = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  const value = useSyncExternalStore(subscribe, read, read);
  useEffect(() => {
    committed.current = { value };
  }, [value]);
  return value;
}
