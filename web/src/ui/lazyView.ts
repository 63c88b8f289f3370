// A view whose code the page loads the first time it shows (a card, a panel),
// together with the whole text table of the page's locale, which the page's
// start texts may not cover: the view then shows complete from its first
// rendering. Render it under a Suspense boundary.
//
// `preload()` starts that loading ahead of time (say, when the user opens the
// step before it); a view whose code is already there renders at once, never
// through the boundary's fallback, so it does not flash and keeps the focus
// that its first rendering gives.
import { createElement, lazy, useState, type ComponentProps, type ComponentType, type ReactElement } from "react";
import { currentLocale } from "../platform/i18n/locale";
import { loadTexts } from "../platform/i18n/texts";

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any props, as React.lazy takes them
export interface LazyView<C extends ComponentType<any>> {
  (props: ComponentProps<C>): ReactElement;
  /** Loads the view's code and texts; resolves (never rejects) once they are there or have failed. */
  preload(): Promise<void>;
}

// Free of side effects: a page that imports the module for something else leaves the view out.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any props, as React.lazy takes them
/*#__NO_SIDE_EFFECTS__*/ export function lazyView<C extends ComponentType<any>>(load: () => Promise<C>): LazyView<C> {
  let view: C | null = null;
  let loading: Promise<C> | null = null;
  const start = () => {
    loading ??= Promise.all([load(), loadTexts(currentLocale()).catch(() => {})]).then(
      ([v]) => (view = v),
      (e: unknown) => {
        // A failed load may be tried again by the next rendering.
        loading = null;
        throw e;
      },
    );
    return loading;
  };
  const Lazy = lazy(() => start().then((v) => ({ default: v })));
  // One rendering path for the life of each instance: a view first drawn
  // through the lazy wrapper keeps it, since a change of component type would
  // remount it and lose its state.
  const View = (props: ComponentProps<C>) => {
    const [loaded] = useState(() => view);
    return createElement(loaded ?? Lazy, props);
  };
  View.preload = () =>
    start().then(
      () => {},
      () => {},
    );
  return View;
}
