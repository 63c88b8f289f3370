// Operations on the window that hosts the page.
import { shellApi } from "./shell";

export function currentWindow() {
  return shellApi()?.window;
}
