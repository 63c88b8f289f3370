export * from "./locale";
export { uiTables } from "./tables";
export { useSystemLocale, type SystemLocale } from "./useSystemLocale";
