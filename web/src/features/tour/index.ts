// The island tour: its steps, its state hook, the remote "seen" flag and the tip.
export { TOUR_ANCHORS, tourSteps, tipPlacement, type TourContext, type TourStep } from "./steps";
export { useIslandTour, type IslandTour, type IslandTourInput } from "./useIslandTour";
export { useTourSeen, tourAuto, TOUR_UNSYNCED_PREFIX, type TourSeen } from "./useTourSeen";
export { TourTip, ANCHOR_RETRY_MS } from "./TourTip";
