// What other features may use of updates: they import it from here only.
export { AboutSection, UpdateCard } from "./UpdateViews";
export { useUpdater } from "./useUpdater";
