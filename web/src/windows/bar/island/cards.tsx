// The bar's own small cards of the column: the transparency slider of the
// island menu, the toast, and the suggestion to switch the own language.
import { uiText, languageName } from "../../../platform/i18n/locale";
import { useSettings } from "../../../features/settings";
import { useScreenComposited } from "../../../platform/composited";
import { stopBarPointer } from "../../../ui/bar/pointer";
import type { ActionTable } from "../actions/useActionTable";
import { clampOpacity } from "../window/look";
import { IslandCard } from "./Island";

export function OpacityCard() {
  const { settings, update } = useSettings();
  const opacity = clampOpacity(settings.barOpacity);
  // Without a compositing manager no window's transparency is drawn: the slider would move nothing.
  const composited = useScreenComposited();
  return (
    <label className="flex flex-col gap-1 text-caption">
      <span>{uiText("bar.opacity")}</span>
      <span className="flex items-center gap-2">
        <input
          type="range"
          min={40}
          max={100}
          value={opacity}
          disabled={!composited}
          onChange={(e) => update({ barOpacity: clampOpacity(Number(e.target.value)) })}
          {...stopBarPointer}
          className="flex-1 accent-[var(--accent)] disabled:opacity-45"
        />
        <span className="w-10 text-end tabular-nums">{opacity}%</span>
      </span>
      <span className="text-white/60">{uiText("bar.opacity.hint")}</span>
    </label>
  );
}

export function Toast({ text }: { text: string }) {
  return (
    <div className="flex w-[660px] justify-center pt-2">
      <div
        data-hit=""
        data-toast=""
        className="flex h-[30px] items-center gap-2 rounded-full bg-black px-3.5 text-caption text-white"
      >
        <span className="size-1.5 rounded-full bg-accent" />
        <span>{text}</span>
      </div>
    </div>
  );
}

/** "It sounds like you speak {lang}": not now, or switch. */
export function LangSuggestCard({ code, table }: { code: string; table: ActionTable }) {
  return (
    <IslandCard width={320} attrs={{ "data-lang-suggest": code }}>
      <p className="text-caption">{uiText("lang.suggest", { lang: languageName(code) })}</p>
      <div className="mt-2 flex justify-end gap-2 text-caption font-semibold">
        <button type="button" {...stopBarPointer} onClick={() => table.run("lang.suggest.no")}>
          {table.label("lang.suggest.no")}
        </button>
        <button
          type="button"
          {...stopBarPointer}
          className="text-accent-ink"
          onClick={() => table.run("lang.suggest.yes")}
        >
          {table.label("lang.suggest.yes")}
        </button>
      </div>
    </IslandCard>
  );
}
