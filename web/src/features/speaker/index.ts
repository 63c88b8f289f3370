// What other features may use of "Only my voice": they import it from here only.
export { cleanDeviceName, EnrolWatch, enrolLimits, tooShortToEnrol } from "./rules";
export { useSpeakerFilter, type SpeakerAccount, type TurnOff, type TurnOn } from "./useSpeakerFilter";
export { EnrolCard, type EnrolAccount, type EnrolState } from "./EnrolCard";
export { preloadOnlyMe, useOnlyMe } from "./OnlyMe";
