// Every feature's bar plug-in (features/*/bar.tsx), found at build time: a new
// feature adds its file and the bar shows its cards and runs its actions.
import type { ComponentType } from "react";
import type { BarAction, BarCard, BarControls, BarDrawnButton, BarLine, BarPill, BarPlugin } from "../../ui/bar/plugin";

const found = import.meta.glob<{ default: BarPlugin }>("../../features/*/bar.tsx", { eager: true });

const plugins: BarPlugin[] = Object.keys(found)
  .sort()
  .map((path) => found[path]!.default);

export const pluginActions: readonly BarAction[] = plugins.flatMap((p) => p.actions ?? []);
export const pluginCards: readonly BarCard[] = plugins.flatMap((p) => p.cards ?? []);
export const pluginButtons: readonly BarDrawnButton[] = plugins
  .flatMap((p) => p.buttons ?? [])
  .sort((a, b) => a.order - b.order);
export const pluginLines: readonly BarLine[] = plugins.flatMap((p) => p.lines ?? []);
export const pluginPills: readonly BarPill[] = plugins.flatMap((p) => p.pills ?? []);
export const pluginDuties: readonly ComponentType<{ bar: BarControls }>[] = plugins.flatMap((p) => p.duties ?? []);
