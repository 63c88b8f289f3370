// What every page entry does last: load the style sheet and render its
// application component into #root in strict mode.
import "./theme/app.css";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { inShell } from "../platform/bridge";
import { installDragRegions } from "../platform/window";

export function mount(app: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) throw new Error("the page has no #root element");
  if (inShell) installDragRegions();
  createRoot(el).render(<StrictMode>{app}</StrictMode>);
}
