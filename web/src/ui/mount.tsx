// What every page entry does last: load the style sheet and the texts of the
// page's locale, then render its application component into #root in strict mode.
import "./theme/app.css";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { inShell } from "../platform/bridge";
import { installDragRegions } from "../platform/window";
import { loadStartTexts } from "../platform/i18n/start";

export function mount(app: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) throw new Error("the page has no #root element");
  if (inShell) installDragRegions();
  const root = createRoot(el);
  void loadStartTexts().then(() => root.render(<StrictMode>{app}</StrictMode>));
}
