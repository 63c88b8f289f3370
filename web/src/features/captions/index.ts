// What other features may use of the captions: they import it from here only.
export * from "./records";
export * from "./model";
export * from "./hooks";
export * from "./views";
export * from "./controls";
export * from "./self";
export * from "./hitRects";
