export * from "./locale";
export { hasTexts, loadTexts, registerTexts, type TextKey, type TextTable, type TextTables } from "./texts";
export { useSystemLocale, type SystemLocale } from "./useSystemLocale";
export { useUiLocale } from "./useUiLocale";
export { loadStartTexts } from "./start";
