// The bar's language card: what the user speaks, what the call hears, which
// languages the other side may speak and the translation voice, each row
// opening its own page (a language sheet or the voice choice panel).
import { useEffect, useState, type ReactNode } from "react";
import { ArrowUpDown, Ban, Globe, Languages, Volume2 } from "lucide-react";
import { languageName, uiText } from "../../platform/i18n/locale";
import { FlagIcon } from "../../ui/flags";
import { Chevron } from "../../ui/kit";
import { CardHeader, keepFromBar } from "../../ui/bar/CardHeader";
import { CurrentVoiceSample, VoiceChoicePanel, voiceLabel } from "../voice";
import { LanguageSheet, QualityBadge, QualityLegend, SheetHeader } from "./LangPick";
import { pushRecentLanguage } from "./recent";
import {
  cleanOtherLanguages,
  OTHER_LANGUAGES,
  sameLanguage,
  requestedLangCardPage,
  forgetLangCardPage,
  toggleOtherLanguage,
  type LangCardPage,
  type LanguageCardProps,
} from "./card";

const NoLanguage = () => (
  <span aria-hidden className="inline-flex size-4 items-center justify-center rounded-full bg-white/10 text-white/70">
    <Ban size={11} />
  </span>
);

function Row({
  id,
  label,
  note,
  onOpen,
  children,
}: {
  id: string;
  label: string;
  note?: string;
  onOpen: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      data-lang-row={id}
      title={note}
      onClick={onOpen}
      {...keepFromBar}
      className="flex min-h-11 w-full min-w-0 items-center gap-2 rounded-[12px] bg-white/[0.06] px-3 py-1.5 text-start hover:bg-white/10"
    >
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-micro text-white/70">{label}</span>
        <span className="flex min-w-0 items-center gap-1.5 text-caption font-semibold text-white">{children}</span>
      </span>
      <Chevron size={14} className="text-white/60" />
    </button>
  );
}

export function LanguageCard(p: LanguageCardProps) {
  const [page, setPage] = useState<LangCardPage>(requestedLangCardPage);
  useEffect(forgetLangCardPage, []);
  const [full, setFull] = useState(false);
  const original = p.voiceMode === "original";
  const signedIn = !!p.account.user;
  const others = cleanOtherLanguages(p.otherLangs, p.mine);
  const home = () => setPage("home");
  const back = uiText("lang.card.title");
  const closeLabel = uiText("lang.card.close");

  if (page === "mine") {
    return (
      <LanguageSheet
        backLabel={back}
        onBack={home}
        onClose={p.onClose}
        title={uiText("chip.mine")}
        label={uiText("chip.mine")}
        value={p.mine}
        onPick={(code) => {
          if (code === p.target) p.update({ myLang: code, targetLang: p.mine });
          else p.update({ myLang: code });
          home();
        }}
      />
    );
  }
  if (page === "target") {
    return (
      <LanguageSheet
        backLabel={back}
        onBack={home}
        onClose={p.onClose}
        title={uiText("chip.target")}
        label={uiText("chip.target")}
        value={original ? "none" : p.target}
        exclude={p.mine}
        first={{ value: "none", label: uiText("lang.dont"), detail: uiText("lang.dont.detail") }}
        onPick={(code) => {
          if (code === "none") {
            p.onVoiceMode("original");
          } else {
            p.update({ targetLang: code });
            if (original) p.onVoiceMode("translated");
          }
          home();
        }}
      />
    );
  }
  if (page === "other") {
    return (
      <LanguageSheet
        backLabel={back}
        onBack={home}
        onClose={p.onClose}
        title={uiText("lang.other")}
        label={uiText("lang.other")}
        langs={OTHER_LANGUAGES.filter((c) => c !== p.mine)}
        multi={others}
        value={others[0] ?? "auto"}
        first={{
          value: "auto",
          label: uiText("lang.other.detect"),
          detail: uiText("lang.other.detect.detail"),
          icon: (
            <span aria-hidden className="inline-flex text-white/70">
              <Globe size={16} />
            </span>
          ),
        }}
        onPick={(code) => {
          const next = toggleOtherLanguage(others, code);
          if (next === "full") {
            setFull(true);
            setTimeout(() => setFull(false), 2500);
            return;
          }
          setFull(false);
          p.update({ otherLangs: next });
        }}
        footer={
          <div className="flex flex-col gap-1 px-3 pt-1 text-micro text-white/70">
            {full ? (
              <span role="status" data-other-max="" className="font-semibold text-warning">
                {uiText("lang.other.max")}
              </span>
            ) : null}
            <span>{uiText("lang.other.help")}</span>
          </div>
        }
      />
    );
  }
  if (page === "voice" && signedIn && !original) {
    return (
      <div data-lang-card="" data-lang-view="voice" data-no-toggle="" className="flex flex-col gap-2" {...keepFromBar}>
        <SheetHeader backLabel={back} onBack={home} title={uiText("voice.choice")} onClose={p.onClose} />
        <VoiceChoicePanel account={p.account} lang={p.mine} target={p.target} />
      </div>
    );
  }
  if (page === "onlyme" && p.onlyMe) {
    return (
      <div data-lang-card="" data-lang-view="onlyme" data-no-toggle="" className="flex flex-col gap-2" {...keepFromBar}>
        {p.onlyMe.page({ backLabel: back, back: home, close: p.onClose })}
      </div>
    );
  }

  const mineName = languageName(p.mine);
  const targetName = languageName(p.target);
  const voice = signedIn ? voiceLabel(p.account.voiceChoice, p.account.voices) || uiText("voice.choice.auto") : "";
  return (
    <div data-lang-card="" data-lang-view="home" data-no-toggle="" className="flex flex-col gap-2">
      <CardHeader icon={<Languages />} title={back} closeLabel={closeLabel} onClose={p.onClose} />
      <div className="flex items-stretch gap-2">
        <div className="flex min-w-0 flex-1 flex-col gap-1.5">
          <Row id="mine" label={uiText("chip.mine")} note={uiText("chip.mine.note")} onOpen={() => setPage("mine")}>
            <FlagIcon lang={p.mine} size={16} />
            <span className="truncate">{mineName}</span>
            <QualityBadge code={p.mine} />
          </Row>
          <Row
            id="target"
            label={uiText("chip.target")}
            note={uiText("chip.target.note")}
            onOpen={() => setPage("target")}
          >
            {original ? (
              <>
                <NoLanguage />
                <span className="truncate">{uiText("lang.dont")}</span>
              </>
            ) : (
              <>
                <FlagIcon lang={p.target} size={16} />
                <span className="truncate">{targetName}</span>
                <QualityBadge code={p.target} />
              </>
            )}
          </Row>
        </div>
        <button
          type="button"
          data-lang-swap=""
          disabled={original}
          aria-label={original ? uiText("lang.swap.off") : uiText("lang.swap", { mine: targetName, target: mineName })}
          title={original ? uiText("lang.swap.off") : uiText("lang.swap", { mine: targetName, target: mineName })}
          onClick={() => {
            pushRecentLanguage(p.target);
            p.update({ myLang: p.target, targetLang: p.mine });
          }}
          {...keepFromBar}
          className="inline-flex w-8 shrink-0 items-center justify-center self-center rounded-full bg-white/10 py-2 text-white hover:bg-white/15 disabled:opacity-45"
        >
          <ArrowUpDown aria-hidden size={15} />
        </button>
      </div>
      {!original && sameLanguage(p.mine, p.target) ? (
        <p data-lang-same="" className="px-1 text-micro text-white/70">
          {uiText("lang.same")}
        </p>
      ) : null}
      {original ? (
        <Row id="voice" label={uiText("ctx.voice")} onOpen={() => setPage("target")}>
          <NoLanguage />
          <span className="truncate">{uiText("lang.voice.original")}</span>
        </Row>
      ) : signedIn ? (
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <Row id="voice" label={uiText("ctx.voice")} onOpen={() => setPage("voice")}>
              <Volume2 aria-hidden size={14} />
              <span className="truncate">{voice}</span>
            </Row>
          </div>
          <span {...keepFromBar}>
            <CurrentVoiceSample account={p.account} lang={p.mine} />
          </span>
        </div>
      ) : null}
      {!p.inMeeting ? (
        <Row
          id="other"
          label={uiText("lang.other")}
          note={
            others.length
              ? `${uiText("lang.other.note")} ${others.map(languageName).join(uiText("lang.other.sep"))}`
              : uiText("lang.other.note")
          }
          onOpen={() => setPage("other")}
        >
          {others.length === 0 ? (
            <>
              <Globe aria-hidden size={14} />
              <span>{uiText("lang.other.detect")}</span>
            </>
          ) : (
            <>
              <FlagIcon lang={others[0]!} size={16} />
              <span className="truncate">{others.map(languageName).join(uiText("lang.other.sep"))}</span>
              {others.length === 1 ? <QualityBadge code={others[0]!} /> : null}
            </>
          )}
        </Row>
      ) : null}
      {p.onlyMe ? p.onlyMe.section(() => setPage("onlyme")) : null}
      <QualityLegend />
    </div>
  );
}
