export * from "./flags";
