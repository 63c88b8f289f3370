// What the first translation shows in each of its states: the start card,
// the engine's readiness while it prepares, the meter while the user speaks,
// what was said and heard, the help when the user heard nothing, and the
// failure; under most of them the routes box of the headphones and the
// virtual microphone.
import { Check, LoaderCircle } from "lucide-react";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { NativeBridge } from "../../../platform/bridge";
import { FlagIcon } from "../../../ui/flags";
import { Button, Card } from "../../../ui/kit";
import { mergeClasses } from "../../../ui/kit/classes";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import type { PrepStep } from "../../../features/engine";
import { openTermsPage, type TermsAccount } from "../../../features/account";
import { routeStates, type TestState } from "./firstTranslation";
import { nameInSentence } from "./rules";
import type { FirstTranslation } from "./useFirstTranslation";

/** Where the languages and devices come from: the set-up's. */
export interface TrialPlace {
  own: string;
  other: string;
  locale: string;
  os: string;
  phones: string;
}

const ROUTE_TEXT = {
  playing: "onb.test.playing",
  worked: "onb.test.worked",
  waiting: "onb.test.waiting",
  receiving: "onb.test.receiving",
} as const;

function Chip({ label, step, current }: { label: string; step: PrepStep; current: boolean }) {
  return (
    <span
      data-chip={step}
      className={mergeClasses(
        "inline-flex items-center gap-1.5 rounded-pill px-2.5 py-1 text-caption",
        step === "ready"
          ? "bg-accent-soft text-accent-ink"
          : current
            ? "bg-info-soft text-info-ink"
            : "bg-surface-3 text-muted",
      )}
    >
      {step === "ready" ? (
        <Check aria-hidden className="size-3.5" />
      ) : current ? (
        <LoaderCircle aria-hidden className="size-3.5 animate-spin" />
      ) : null}
      {label}
    </span>
  );
}

/** What the user said, and what the call heard. */
function Pair({ t, place }: { t: FirstTranslation; place: TrialPlace }) {
  return (
    <div className="flex flex-col gap-2" data-onb-pair="">
      <div className="flex flex-col gap-0.5">
        <span className="flex items-center gap-1.5 text-caption text-muted">
          <FlagIcon lang={place.own} size={12} />
          {uiText("onb.test.said")}
        </span>
        <p className="text-body text-ink-2">{t.said}</p>
      </div>
      <div className="flex flex-col gap-0.5">
        <span className="flex items-center gap-1.5 text-caption text-muted">
          <FlagIcon lang={place.other} size={12} />
          {uiText("onb.test.in", { lang: nameInSentence(languageName(place.other), place.locale) })}
        </span>
        <p className="text-body font-semibold text-ink" data-onb-heard-text="">
          {t.heard}
        </p>
      </div>
    </div>
  );
}

/** The headphones and the virtual microphone: waiting, receiving or playing, and whether each worked. */
export function Routes({ state, vmic, phones }: { state: TestState; vmic: boolean | null; phones: string }) {
  const r = routeStates(state, vmic);
  return (
    <Card level={2} className="flex flex-col divide-y divide-line" data-onb-routes="">
      <div className="flex items-center gap-2 px-3 py-2" data-route-phones={r.phones}>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-caption font-semibold text-ink">{uiText("onb.test.phones")}</span>
          <span className="truncate text-micro text-muted">{phones || uiText("audio.none")}</span>
        </span>
        <span className={mergeClasses("text-caption", r.phones === "waiting" ? "text-muted" : "text-accent-ink")}>
          {r.phones === "playing" && (
            <span aria-hidden className="me-1 inline-block animate-pulse">
              ∿
            </span>
          )}
          {r.phones === "worked" && <Check aria-hidden className="me-1 inline size-3.5" />}
          {uiText(ROUTE_TEXT[r.phones])}
        </span>
      </div>
      <div className="flex items-center gap-2 px-3 py-2" data-route-vmic={r.vmic}>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-caption font-semibold text-ink">{uiText("onb.sound.vmic")}</span>
          <span className="truncate text-micro text-muted">{uiText("onb.test.vmicNote")}</span>
        </span>
        <span className={mergeClasses("text-caption", r.vmic === "waiting" ? "text-muted" : "text-accent-ink")}>
          {r.vmic === "worked" && <Check aria-hidden className="me-1 inline size-3.5" />}
          {uiText(ROUTE_TEXT[r.vmic])}
        </span>
      </div>
    </Card>
  );
}

export function ReadyCard({ t, place }: { t: FirstTranslation; place: TrialPlace }) {
  const lang = nameInSentence(languageName(place.own), place.locale);
  const target = nameInSentence(languageName(place.other), place.locale);
  return (
    <Card level={2} className="flex flex-col gap-3 p-4">
      <p className="text-body text-ink">{uiText("onb.test.speakIn", { lang, target })}</p>
      <p className="text-caption text-muted">{uiText("onb.test.example")}</p>
      {t.noSpeech && (
        <p className="text-caption text-warning-ink" data-onb-no-speech="">
          {uiText("onb.test.noSpeech")}
        </p>
      )}
      <Button size="lg" block data-onb-test-start="" onClick={t.start}>
        {uiText("onb.test.start")}
      </Button>
    </Card>
  );
}

export function PrepCard({ t }: { t: FirstTranslation }) {
  return (
    <Card level={2} className="flex flex-col gap-3 p-4" role="status">
      <p className="text-body font-semibold text-ink">{uiText("onb.test.prep")}</p>
      <div className="flex flex-wrap gap-2">
        {(["stt", "mt", "voice"] as const).map((k) => (
          <Chip key={k} label={uiText(`onb.test.prep.${k}`)} step={t.steps[k]} current={k === t.waitingFor} />
        ))}
      </div>
      <p className="text-caption text-muted">{uiText("onb.test.prep.first")}</p>
    </Card>
  );
}

export function SpeakCard({ t, own }: { t: FirstTranslation; own: string }) {
  return (
    <Card level={2} className="flex flex-col gap-3 p-4">
      <p className="text-body font-semibold text-ink" role="status">
        {uiText("onb.test.speak")}
      </p>
      <VoiceMeter size="compact" reading={t.reading} />
      {t.partial && (
        <div className="flex flex-col gap-0.5">
          <span className="flex items-center gap-1.5 text-caption text-muted">
            <FlagIcon lang={own} size={12} />
            {uiText("onb.test.listening")}
          </span>
          <p className="text-body italic text-ink-2">{t.partial}</p>
        </div>
      )}
    </Card>
  );
}

/** What was said and heard; once heard, whether the user heard it. */
export function PairCard({ t, place }: { t: FirstTranslation; place: TrialPlace }) {
  if (t.state !== "heard") {
    return (
      <Card level={2} className="p-4">
        <Pair t={t} place={place} />
      </Card>
    );
  }
  return (
    <Card level={2} className="flex flex-col gap-3 p-4">
      <Pair t={t} place={place} />
      <p className="text-body text-ink">{uiText("onb.test.ask")}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="secondary" onClick={t.replay}>
          {uiText("onb.test.again")}
        </Button>
        <Button size="sm" variant="ghost" data-onb-miss="" onClick={t.miss}>
          {uiText("onb.sound.no")}
        </Button>
      </div>
    </Card>
  );
}

export function MissCard({
  t,
  place,
  onReinstall,
}: {
  t: FirstTranslation;
  place: TrialPlace;
  onReinstall: () => void;
}) {
  const { os, phones } = place;
  return (
    <Card level={2} className="flex flex-col gap-3 p-4">
      <p className="text-body font-semibold text-ink">{uiText("onb.test.miss.title")}</p>
      <ol className="flex list-decimal flex-col gap-1.5 ps-5 text-body text-ink-2">
        <li>{uiText("onb.test.miss.1")}</li>
        <li>
          {t.vmic === false ? (
            <button type="button" className="text-accent-ink underline" onClick={onReinstall}>
              {uiText("onb.test.reinstall")}
            </button>
          ) : (
            <>
              {uiText("onb.test.miss.2", { os })}
              <span className="block text-caption text-muted">
                {uiText("onb.test.miss.now", { name: phones || uiText("audio.none") })}
              </span>
              {os !== "Linux" && (
                <Button size="sm" variant="ghost" onClick={() => NativeBridge.openSoundSettings().catch(() => {})}>
                  {uiText("audio.system.open", { os })}
                </Button>
              )}
            </>
          )}
        </li>
        <li>{uiText("onb.test.miss.3")}</li>
      </ol>
      <Button variant="outline" onClick={t.start}>
        {uiText("onb.test.retest")}
      </Button>
    </Card>
  );
}

export function FailCard({ t, account }: { t: FirstTranslation; account: TermsAccount }) {
  const legal = t.errorCode === "legal_required";
  return (
    <Card level={2} className="flex flex-col gap-3 p-4" data-onb-fail={t.errorCode || "connect"}>
      <p className="text-body font-semibold text-ink" role="alert">
        {uiText(legal ? "legal.notice.title" : "onb.test.fail.title")}
      </p>
      <p className="text-caption text-muted">{uiText(legal ? "legal.notice.detail" : "onb.test.fail.detail")}</p>
      <div className="flex flex-wrap gap-2">
        {legal && <Button onClick={() => void openTermsPage(account)}>{uiText("legal.notice.open")}</Button>}
        <Button variant="outline" data-onb-retry="" onClick={t.start}>
          {uiText("onb.test.retry")}
        </Button>
      </div>
    </Card>
  );
}
