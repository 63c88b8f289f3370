// Step 1: who speaks what — the user's language, the one the call hears, a
// swap, and the language of the application itself.
import { ArrowUpDown } from "lucide-react";
import { languageName, uiText, uiLocales, uiLocaleTitles } from "../../../platform/i18n/locale";
import { FlagIcon } from "../../../ui/flags";
import { Chevron } from "../../../ui/kit";
import { languageQuality } from "../../../features/engine";
import type { SettingsChange } from "../../../features/settings";
import { nameInSentence } from "./rules";

function LangRow({ label, code, onOpen }: { label: string; code: string; onOpen: () => void }) {
  const q = languageQuality(code);
  return (
    <button
      type="button"
      data-onb-lang={code}
      onClick={onOpen}
      className="flex w-full cursor-default items-center gap-3 rounded-md bg-surface-2 px-3 py-2.5 text-start hover:bg-surface-3"
    >
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-caption text-muted">{label}</span>
        <span className="flex items-center gap-2 text-body text-ink">
          <FlagIcon lang={code} size={16} />
          <span className="truncate">{languageName(code)}</span>
          {q ? <span className="text-caption text-muted">{`${q.score}%`}</span> : null}
        </span>
      </span>
      <Chevron className="text-subtle" />
    </button>
  );
}

/** A sentence with one language name set in bold in place of {lang}. */
function WithLang({ text, name }: { text: string; name: string }) {
  const [before, after = ""] = text.split("{lang}", 2);
  return (
    <p className="text-body text-ink-2">
      {before}
      <strong className="text-ink">{name}</strong>
      {after}
    </p>
  );
}

export function LanguageStep({
  own,
  other,
  locale,
  systemLocale,
  manualLocale,
  update,
  onPick,
}: {
  own: string;
  other: string;
  locale: string;
  systemLocale: string;
  manualLocale: string;
  update: (c: SettingsChange) => void;
  onPick: (which: "mine" | "target") => void;
}) {
  const sentenceName = (code: string) => nameInSentence(languageName(code), locale);
  return (
    <div className="flex flex-col gap-4" data-onb-step="lang">
      <div className="relative flex flex-col gap-2">
        <LangRow label={uiText("onb.lang.mine")} code={own} onOpen={() => onPick("mine")} />
        <LangRow label={uiText("onb.lang.target")} code={other} onOpen={() => onPick("target")} />
        <button
          type="button"
          data-onb-swap=""
          aria-label={uiText("onb.lang.swap")}
          title={uiText("onb.lang.swap")}
          onClick={() => update({ myLang: other, targetLang: own })}
          className="absolute end-10 top-1/2 grid size-8 -translate-y-1/2 cursor-default place-items-center rounded-full border border-line bg-surface text-ink hover:bg-surface-3"
        >
          <ArrowUpDown aria-hidden className="size-4" />
        </button>
      </div>
      <div className="flex flex-col gap-1">
        <WithLang text={uiText("onb.lang.says.call")} name={sentenceName(other)} />
        <WithLang text={uiText("onb.lang.says.you")} name={sentenceName(own)} />
      </div>
      <div className="flex items-center gap-2 text-caption text-muted">
        <span>{uiText("onb.lang.ui", { name: uiLocaleTitles[locale as keyof typeof uiLocaleTitles] ?? locale })}</span>
        <label className="relative cursor-default text-accent-ink hover:underline">
          {uiText("onb.lang.ui.change")}
          <select
            data-onb-ui-lang=""
            aria-label={uiText("onb.lang.ui.change")}
            value={manualLocale}
            onChange={(e) => update({ uiLocale: e.currentTarget.value })}
            className="absolute inset-0 cursor-default opacity-0"
          >
            <option value="">
              {uiText("uiLang.system.option", {
                name: uiLocaleTitles[systemLocale as keyof typeof uiLocaleTitles] ?? systemLocale,
              })}
            </option>
            {uiLocales.map((l) => (
              <option key={l} value={l} lang={l}>
                {uiLocaleTitles[l]}
              </option>
            ))}
          </select>
        </label>
      </div>
    </div>
  );
}
