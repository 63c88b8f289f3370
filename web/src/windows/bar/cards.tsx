// The bar's own cards, beside the features' (./plugins): the transparency
// slider of the island menu.
import { uiText } from "../../platform/i18n/locale";
import { useSettings } from "../../features/settings";
import { stopBarPointer } from "../../ui/bar/pointer";
import type { BarCard } from "../../ui/bar/plugin";
import { clampOpacity } from "./rules";

function OpacityCard() {
  const { settings, update } = useSettings();
  const opacity = clampOpacity(settings.barOpacity);
  return (
    <label className="flex flex-col gap-1 text-caption">
      <span>{uiText("bar.opacity")}</span>
      <span className="flex items-center gap-2">
        <input
          type="range"
          min={40}
          max={100}
          value={opacity}
          onChange={(e) => update({ barOpacity: clampOpacity(Number(e.target.value)) })}
          {...stopBarPointer}
          className="flex-1"
        />
        <span className="w-10 text-end tabular-nums">{opacity}%</span>
      </span>
      <span className="text-white/60">{uiText("bar.opacity.hint")}</span>
    </label>
  );
}

export const builtInCards: readonly BarCard[] = [{ id: "opacity", width: 260, align: "right", Card: OpacityCard }];
