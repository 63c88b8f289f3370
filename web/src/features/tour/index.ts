// The island tour: its steps, its state hook, the remote "seen" flag (the tip,
// TourTip.tsx, loads on demand and is not named here).
export { TOUR_ANCHORS, tourSteps, tipPlacement, type TourContext, type TourStep } from "./steps";
export { useIslandTour, type IslandTour, type IslandTourInput } from "./useIslandTour";
export { useTourSeen, tourAuto, TOUR_UNSYNCED_PREFIX, type TourSeen } from "./useTourSeen";
