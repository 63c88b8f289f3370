// What other features and the bar may use of the phone.
export { PhoneApi, OPEN_ACCESS, type DialBody, type DialAnswer } from "./api";
export * from "./records";
export * from "./rules";
export { PhoneModel, phoneReason, type PhoneInputs, type PhonePort, type PhoneReason, type PhoneView } from "./model";
export { phoneModel, usePhone, usePhoneModel, usePhoneSelection, type Phone } from "./usePhone";
export { phoneLive, REASON_TITLE, usePadOpen } from "./bar";
export { PhoneIslandView } from "./views/PhoneIsland";
