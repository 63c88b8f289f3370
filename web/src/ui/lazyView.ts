// A view whose code the page loads the first time it shows (a card, a panel),
// together with the whole text table of the page's locale, which the page's
// start texts may not cover: the view then shows complete from its first
// rendering. Render it under a Suspense boundary.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { currentLocale } from "../platform/i18n/locale";
import { loadTexts } from "../platform/i18n/texts";

// Free of side effects: a page that imports the module for something else leaves the view out.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any props, as React.lazy takes them
/*#__NO_SIDE_EFFECTS__*/ export function lazyView<C extends ComponentType<any>>(
  load: () => Promise<C>,
): LazyExoticComponent<C> {
  return lazy(async () => {
    const [view] = await Promise.all([load(), loadTexts(currentLocale()).catch(() => {})]);
    return { default: view };
  });
}
