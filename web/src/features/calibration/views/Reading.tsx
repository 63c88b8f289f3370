// The reading: the progress and good speech so far, a dot per sentence, the
// sentence card, the live meter or the take's verdict, and the moves.
import type { CalibTake } from "../../../platform/types";
import { Button } from "../../../ui/kit";
import { mergeClasses } from "../../../ui/kit/classes";
import { currentLocale, uiText } from "../../../platform/i18n/locale";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import type { MeterReading } from "../../../ui/meter/meterModel";
import { TakeResult, takeCopy } from "../../../ui/meter/TakeResult";
import { secondsText } from "../../../ui/meter/seconds";
import { isRtl } from "../../recorder";
import { calibLimits, missingSeconds } from "../rules";
import type { ScriptItem } from "../script";
import { readingProgress, type CalibState } from "../state";

/** A dot per sentence: read well, read with a fault, or not yet; the current one outlined. */
function SentenceDots({
  count,
  index,
  takes,
  label,
  onGo,
}: {
  count: number;
  index: number;
  takes: CalibState["takes"];
  label: string;
  onGo: (index: number) => void;
}) {
  return (
    <div className="flex flex-wrap gap-1" role="group" aria-label={label}>
      {Array.from({ length: count }, (_, i) => {
        const t = takes[i];
        const key = t ? (t.verdict === "good" ? "calib.dot.good" : "calib.dot.bad") : "calib.dot.todo";
        return (
          <button
            key={i}
            type="button"
            data-calib-dot={t ? t.verdict : "todo"}
            aria-label={uiText(key, { n: i + 1 })}
            aria-current={i === index ? "step" : undefined}
            onClick={() => onGo(i)}
            className={mergeClasses(
              "size-2.5 cursor-default rounded-full",
              t ? (t.verdict === "good" ? "bg-accent" : "bg-warning") : "bg-line-strong",
              i === index && "outline-2 outline-offset-1 outline-ink",
            )}
          />
        );
      })}
    </div>
  );
}

/** The sentence to read, its kind, and what was heard of it. */
function SentenceCard({ item, language, line }: { item: ScriptItem; language: string; line: string }) {
  return (
    <div className="flex flex-col gap-2 rounded-md bg-surface-2 p-4" data-calib-card={item.kind}>
      <span className="self-start rounded-pill bg-surface-3 px-2 py-0.5 text-micro font-semibold uppercase text-muted">
        {uiText(`calib.kind.${item.kind}`)}
      </span>
      <p
        lang={language}
        dir={isRtl(language) ? "rtl" : "ltr"}
        className="font-head text-h2 text-ink"
        data-calib-sentence=""
      >
        {item.text}
      </p>
      <p className="text-caption text-muted" aria-live="polite">
        {line}
      </p>
    </div>
  );
}

/** The line under the sentence: what the translation heard, else whether a voice is heard; once judged, the heard text. */
function heardLine(s: Pick<CalibState, "sub" | "engineRunning" | "heard" | "voiceNow">): string {
  if (s.sub !== "listening") return s.heard;
  if (s.engineRunning && s.heard) return uiText("calib.heard", { text: s.heard });
  return uiText(s.voiceNow ? "calib.listening" : "calib.speak");
}

export interface ReadingActions {
  go: (index: number) => void;
  next: () => void;
  redo: () => void;
  play: () => void;
  finish: () => void;
  cancel: () => void;
}

export function CalibReading({
  state: s,
  item,
  reading,
  actions,
}: {
  state: CalibState;
  item: ScriptItem;
  reading: MeterReading | null;
  actions: ReadingActions;
}) {
  const take: CalibTake | undefined = s.takes[s.index];
  const progress = readingProgress(s);
  const listening = s.sub === "listening";
  const place = uiText("calib.progress", { n: s.index + 1, total: s.script.length });
  return (
    <div data-calibration="recording" data-sub={s.sub} data-index={s.index} className="flex flex-col gap-3">
      <div className="flex items-center gap-2 text-caption text-muted">
        <span data-calib-progress="">{place}</span>
        <span className="ms-auto flex items-center gap-1.5" data-good-speech={progress.shown}>
          {listening && <span aria-hidden className="size-2 animate-pulse rounded-full bg-danger" />}
          {progress.enough
            ? uiText("calib.voiceEnough", { s: progress.shown })
            : uiText("calib.voiceSoFar", { s: progress.shown, min: calibLimits.minGoodS })}
        </span>
      </div>
      <SentenceDots count={s.script.length} index={s.index} takes={s.takes} label={place} onGo={actions.go} />
      <SentenceCard item={item} language={s.language} line={heardLine(s)} />
      {listening || !take ? (
        <VoiceMeter reading={reading} />
      ) : (
        <TakeResult
          verdict={take.verdict}
          blocksDb={take.blocksDb}
          length={secondsText(take.durationS, currentLocale())}
          copy={{ ...takeCopy(), playKey: uiText("key.space"), redoKey: "R" }}
          playing={s.playing}
          onPlay={actions.play}
          onRedo={actions.redo}
        />
      )}
      <p className="text-caption text-subtle">{uiText(listening ? "calib.offline" : "calib.offline.idle")}</p>
      {progress.warnShort && (
        <p className="text-caption text-warning-ink" data-calib-short="">
          {uiText("calib.tooShort", { s: missingSeconds(progress.good) })}
        </p>
      )}
      {s.error && (
        <p role="alert" className="text-caption text-danger">
          {s.error}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" data-calib-cancel="" onClick={actions.cancel}>
          {uiText("calib.cancel")}
        </Button>
        <Button variant="secondary" disabled={s.index === 0} onClick={() => actions.go(s.index - 1)}>
          {uiText("calib.prev")}
        </Button>
        <span className="flex-1" />
        <Button variant="secondary" data-calib-finish="" disabled={!progress.canFinish} onClick={actions.finish}>
          {uiText("calib.finish")}
        </Button>
        <Button
          data-calib-next=""
          variant={take?.verdict === "good" && !listening ? "primary" : "secondary"}
          onClick={actions.next}
        >
          {uiText("calib.next")}
        </Button>
      </div>
    </div>
  );
}
