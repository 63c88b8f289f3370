// The views of this feature that a window loads on first use (the bell's list):
// handles whose code, with the page's whole text table, loads the first time
// one shows or is preloaded (render them under a Suspense boundary). The
// windows take them from here: the index does not name them, so that no page
// takes a view's code, or what it imports, into its import graph through the
// index.
import { lazyView } from "../../ui/lazyView";

export const LazyNotificationList = lazyView(() => import("./NotificationList").then((m) => m.NotificationList));
