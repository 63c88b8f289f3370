// Joining class lists: conditionals dropped, and of two utilities of the same
// kind the later one wins (a caller's "h-11" replaces a component's "h-9"),
// with the theme's own scale names known to the merger.
import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ["micro", "caption", "body", "h3", "h2", "h1", "stat", "display"],
      radius: ["pill", "sheet"],
      shadow: ["card", "float", "island"],
      font: ["head", "body", "mono"],
    },
  },
});

export type { ClassValue } from "clsx";

export function mergeClasses(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
