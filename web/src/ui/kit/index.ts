// The views' shared kit of components.
export { mergeClasses, type ClassValue } from "./classes";
export * from "./Button";
export * from "./choices";
export * from "./fields";
export * from "./display";
export * from "./initials";
export * from "./QualityPill";
export * from "./CloseButton";
export * from "./Chevron";
export * from "./ConfirmButtons";
export * from "./dialogs";
export * from "./confirm";
export { onRadioGroupKeyDown, radioTabStop } from "./roving";
