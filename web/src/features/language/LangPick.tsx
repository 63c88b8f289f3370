// The language picker of the bar, the sign-in window, the rooms views and the
// settings panels: a searchable list with recent choices and a measured
// quality score per language, in a sheet or behind a field button. Every piece
// keeps pointer presses to itself: the bar would otherwise drag or toggle.

import { useId, useMemo, useState, type PointerEvent, type ReactNode } from "react";
import { Ban, Check, ChevronLeft, Search, X } from "lucide-react";
import { NativeBridge, inShell } from "../../platform/bridge";
import { FlagIcon } from "../../ui/flags";
import { currentLocale, languageName, uiText } from "../../platform/i18n/locale";
import { Chevron, QualityPill } from "../../ui/kit";
import { ENGINE_LANGUAGES, languageQuality, qualityNote } from "../engine";
import { SITE_URL } from "../../platform/sites";
import { howItWorksUrl, isSelected, languageListView, pickEntersRecent, type FirstOption } from "./languageList";
import { pushRecentLanguage, useRecentLanguages } from "./recent";

const keep = {
  onPointerDown: (e: PointerEvent) => e.stopPropagation(),
  onPointerUp: (e: PointerEvent) => e.stopPropagation(),
};

export function QualityBadge({ code, className }: { code: string; className?: string }) {
  const q = languageQuality(code);
  if (!q) return null;
  return (
    <span {...keep} className="inline-flex">
      <QualityPill score={q.score} tone={q.tone} title={qualityNote(q.score, currentLocale())} className={className} />
    </span>
  );
}

export function QualityLegend() {
  const open = () => {
    const url = howItWorksUrl(SITE_URL, currentLocale());
    if (inShell) void NativeBridge.openUrl(url).catch(() => {});
    else window.open(url, "_blank", "noopener,noreferrer");
  };
  return (
    <div
      {...keep}
      data-quality-legend
      className="flex flex-wrap items-center gap-x-2 gap-y-1 px-3 py-2 text-micro text-subtle"
    >
      <span>{uiText("lang.legend")}</span>
      <button type="button" onClick={open} className="cursor-default text-info-ink underline-offset-2 hover:underline">
        {uiText("lang.legend.how")}
      </button>
    </div>
  );
}

export interface SheetHeaderProps {
  backLabel: string;
  onBack: () => void;
  title: ReactNode;
  onClose?: () => void;
}

export function SheetHeader({ backLabel, onBack, title, onClose }: SheetHeaderProps) {
  return (
    <div {...keep} data-card-header data-sheet-header className="flex items-center gap-1 px-2 py-1.5">
      <button
        type="button"
        data-sheet-back
        onClick={onBack}
        className="inline-flex cursor-default items-center gap-0.5 rounded-sm px-1.5 py-1 text-caption text-muted hover:text-ink"
      >
        <ChevronLeft aria-hidden className="size-4 rtl:-scale-x-100" />
        {backLabel}
      </button>
      <h2 className="min-w-0 flex-1 truncate text-center text-body font-semibold text-ink">{title}</h2>
      {onClose ? (
        <button
          type="button"
          data-card-close
          onClick={onClose}
          aria-label={uiText("lang.card.close")}
          title={uiText("lang.card.close")}
          className="inline-flex size-7 cursor-default items-center justify-center rounded-pill text-muted hover:bg-surface-3 hover:text-ink"
        >
          <X aria-hidden className="size-4" />
        </button>
      ) : (
        <span className="size-7" aria-hidden />
      )}
    </div>
  );
}

export interface LanguageFirstOption extends FirstOption {
  icon?: ReactNode;
}

export interface LanguageListProps {
  value?: string | null;
  onPick: (code: string) => void;
  langs?: readonly string[];
  exclude?: string | null;
  first?: LanguageFirstOption | null;
  tall?: boolean;
  label?: string;
  /** The chosen codes when several may be chosen. */
  multi?: readonly string[] | null;
}

const DefaultFirstIcon = () => (
  <span aria-hidden className="inline-flex size-4 items-center justify-center rounded-full bg-surface-3 text-subtle">
    <Ban className="size-3" />
  </span>
);

export function LanguageList({
  value,
  onPick,
  langs = ENGINE_LANGUAGES,
  exclude,
  first,
  tall,
  label,
  multi,
}: LanguageListProps) {
  const [query, setQuery] = useState("");
  const recentList = useRecentLanguages();
  const locale = currentLocale();
  const searchId = useId();
  const view = useMemo(
    () =>
      languageListView({ langs, exclude, value, multi, recent: recentList, query, first, name: languageName, locale }),
    [langs, exclude, value, multi, recentList, query, first, locale],
  );

  const pick = (code: string) => {
    if (pickEntersRecent(code, first, multi)) pushRecentLanguage(code);
    onPick(code);
  };

  const mark = (on: boolean) =>
    multi ? (
      <span
        data-lang-box={on ? "on" : "off"}
        aria-hidden
        className={`inline-flex size-4 shrink-0 items-center justify-center rounded-xs border ${on ? "border-accent bg-accent text-on-accent" : "border-line-strong"}`}
      >
        {on ? <Check className="size-3" /> : null}
      </span>
    ) : (
      <span aria-hidden className="inline-flex size-4 shrink-0 items-center justify-center text-accent-ink">
        {on ? <Check className="size-4" /> : null}
      </span>
    );

  const row = (code: string, key: string) => {
    const on = isSelected(code, value, multi);
    return (
      <li key={key}>
        <button
          type="button"
          role="option"
          aria-selected={on}
          data-lang-option={code}
          onClick={() => pick(code)}
          className="flex h-8 w-full cursor-default items-center gap-2 rounded-sm px-2 text-start text-body text-ink hover:bg-surface-3"
        >
          {mark(on)}
          <FlagIcon lang={code} size={16} />
          <span className="min-w-0 flex-1 truncate">{languageName(code)}</span>
          <QualityBadge code={code} />
        </button>
      </li>
    );
  };

  return (
    <div {...keep} className="flex min-h-0 flex-col gap-1">
      <label htmlFor={searchId} className="relative mx-2 flex h-[30px] items-center">
        <Search aria-hidden className="pointer-events-none absolute start-2 size-3.5 text-subtle" />
        <input
          id={searchId}
          type="search"
          // The list opens for a choice: typing searches at once.
          autoFocus
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder={uiText("chip.search")}
          aria-label={uiText("chip.search")}
          className="h-full w-full rounded-sm bg-surface-2 ps-7 pe-2 text-body text-ink outline-none placeholder:text-subtle focus-visible:shadow-[var(--focus)]"
        />
      </label>
      <ul
        role="listbox"
        aria-label={label}
        aria-multiselectable={multi ? true : undefined}
        data-lang-list
        className="flex min-h-0 flex-col overflow-y-auto px-1"
        style={{ maxHeight: tall ? 340 : 264 }}
      >
        {view.showFirst && first ? (
          <li>
            <button
              type="button"
              role="option"
              aria-selected={view.firstSelected}
              data-lang-option={first.value}
              onClick={() => pick(first.value)}
              className="flex min-h-10 w-full cursor-default items-center gap-2 rounded-sm px-2 py-1 text-start hover:bg-surface-3"
            >
              {mark(view.firstSelected)}
              {first.icon ?? <DefaultFirstIcon />}
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-body text-ink">{first.label}</span>
                {first.detail ? <span className="truncate text-caption text-subtle">{first.detail}</span> : null}
              </span>
            </button>
          </li>
        ) : null}
        {view.recent.length ? (
          <>
            <li role="presentation" className="px-2 pt-2 pb-1 text-micro font-semibold uppercase text-subtle">
              {uiText("lang.recent")}
            </li>
            {view.recent.map((c) => row(c, `recent-${c}`))}
            <li role="presentation" className="px-2 pt-2 pb-1 text-micro font-semibold uppercase text-subtle">
              {uiText("lang.all", { n: view.total })}
            </li>
          </>
        ) : null}
        {view.rows.map((c) => row(c, c))}
        {view.none ? (
          <li role="presentation" className="px-2 py-3 text-center text-caption text-subtle">
            {uiText("lang.none")}
          </li>
        ) : null}
      </ul>
    </div>
  );
}

export interface LanguageSheetProps extends LanguageListProps, Omit<SheetHeaderProps, "title"> {
  title: ReactNode;
  footer?: ReactNode;
  legend?: boolean;
}

export function LanguageSheet({
  backLabel,
  onBack,
  title,
  onClose,
  footer,
  legend = true,
  ...list
}: LanguageSheetProps) {
  return (
    <div {...keep} data-lang-sheet data-no-toggle className="flex min-h-0 flex-col">
      <SheetHeader backLabel={backLabel} onBack={onBack} title={title} onClose={onClose} />
      <LanguageList {...list} tall />
      {footer}
      {legend ? <QualityLegend /> : null}
    </div>
  );
}

export interface LanguageFieldProps {
  value: string;
  label: string;
  onOpen: () => void;
  quality?: boolean;
  autoLabel?: string;
  disabled?: boolean;
}

export function LanguageField({ value, label, onOpen, quality, autoLabel, disabled }: LanguageFieldProps) {
  const auto = value === "auto";
  const shown = auto && autoLabel ? autoLabel : languageName(value);
  return (
    <button
      {...keep}
      type="button"
      data-lang-field={value}
      disabled={disabled}
      onClick={onOpen}
      className="flex h-9 w-full cursor-default items-center gap-2 rounded-sm bg-surface-2 px-2.5 text-start text-body text-ink hover:bg-surface-3 disabled:opacity-45"
    >
      {/* Named by what it is for, then by all that it shows (the score too). */}
      <span className="sr-only">{`${label}: `}</span>
      {auto ? null : <FlagIcon lang={value} size={16} />}
      <span className="min-w-0 flex-1 truncate">{shown}</span>
      {quality && !auto ? <QualityBadge code={value} /> : null}
      <Chevron direction="down" className="text-subtle" />
    </button>
  );
}
