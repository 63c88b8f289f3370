// The views of this feature that a window loads on first use (the caption
// lines): handles whose code, with the page's whole text table, loads the first
// time one shows or is preloaded (render them under a Suspense boundary). The
// windows take them from here: the index does not name them, so that no page
// takes a view's code, or what it imports, into its import graph through the
// index.
import { lazyView } from "../../ui/lazyView";

export const LazyCaptionPairList = lazyView(() => import("./views").then((m) => m.CaptionPairList));
export const LazyCaptionHistory = lazyView(() => import("./views").then((m) => m.CaptionHistory));
