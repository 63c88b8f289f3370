// Whether a select shows each of some texts whole as its chosen option. A
// select cuts its text without saying so (no scroll width), so each text is
// put in the chosen option in turn (the select may grow with it, as it would
// for that text) and drawn in the select's own font, with the select's padding
// (the chevron's room), against the select's width.
import type { Page } from "playwright-core";

/** The texts among `texts` that the select `selector` would cut, each with how many pixels it lacks. */
export function cutInSelect(page: Page, selector: string, texts: readonly string[]): Promise<string[]> {
  return page.evaluate(
    ([sel, list]) => {
      const s = document.querySelector<HTMLSelectElement>(sel as string)!;
      const option = s.options[s.selectedIndex]!;
      const kept = option.textContent;
      const ctx = document.createElement("canvas").getContext("2d")!;
      const out: string[] = [];
      for (const t of list as string[]) {
        option.textContent = t;
        const cs = getComputedStyle(s);
        ctx.font = cs.font;
        const room = s.clientWidth - parseFloat(cs.paddingInlineStart) - parseFloat(cs.paddingInlineEnd);
        const short = Math.ceil(ctx.measureText(t).width - room);
        if (short > 0) out.push(`${t}: ${short} px short`);
      }
      option.textContent = kept;
      return out;
    },
    [selector, texts] as const,
  );
}
