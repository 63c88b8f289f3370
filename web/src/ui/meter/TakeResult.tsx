// The verdict of a recorded take with its blocks drawn, and the small pieces
// shown beside the meter: tips, a before/after player and a quality notice.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertBox, Button, Card, KeyCap } from "../kit";
import { uiText } from "../../platform/i18n/locale";
import { drawHistory } from "./history";

export type TakeVerdict = "good" | "low" | "hot" | "noise" | "cutEnd" | "none";

export interface TakeCopy {
  verdict?: Partial<Record<TakeVerdict, string>>;
  tip?: Partial<Record<TakeVerdict, string>>;
  play?: string;
  playing?: string;
  redo?: string;
  playKey?: string;
  redoKey?: string;
}

const VERDICTS: readonly TakeVerdict[] = ["good", "low", "hot", "noise", "cutEnd", "none"];

export function takeCopy(): TakeCopy {
  return {
    verdict: Object.fromEntries(VERDICTS.map((v) => [v, uiText(`take.${v}`)])),
    tip: Object.fromEntries(VERDICTS.map((v) => [v, uiText(`take.${v}.tip`)])),
    play: uiText("take.play"),
    playing: uiText("take.playing"),
    redo: uiText("take.redo"),
  };
}

const BADGE: Readonly<Record<TakeVerdict, string>> = {
  good: "bg-accent-soft text-accent-ink",
  none: "bg-danger-soft text-danger",
  low: "bg-warning-soft text-warning-ink",
  hot: "bg-warning-soft text-warning-ink",
  noise: "bg-warning-soft text-warning-ink",
  cutEnd: "bg-warning-soft text-warning-ink",
};

export interface TakeResultProps {
  verdict: TakeVerdict;
  blocksDb: readonly number[];
  length: string;
  copy?: TakeCopy;
  onPlay?: () => void;
  onRedo?: () => void;
  playing?: boolean;
  disabled?: boolean;
  size?: "full" | "compact";
}

export function TakeResult({
  verdict,
  blocksDb,
  length,
  copy = takeCopy(),
  onPlay,
  onRedo,
  playing,
  disabled,
  size = "full",
}: TakeResultProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => drawHistory(canvas.current, blocksDb, true, false));
  return (
    <div data-take-result={verdict} data-size={size} className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <span className={`rounded-pill px-2 py-0.5 text-caption font-semibold ${BADGE[verdict]}`}>
          {copy.verdict?.[verdict] ?? verdict}
        </span>
        <span className="ms-auto text-caption tabular-nums text-subtle">{length}</span>
      </div>
      {copy.tip?.[verdict] ? <p className="text-caption text-muted">{copy.tip[verdict]}</p> : null}
      <canvas ref={canvas} aria-hidden className="w-full" style={{ height: 44 }} />
      <div className="flex gap-2">
        <Button
          data-take-play
          variant="outline"
          size="sm"
          disabled={disabled || verdict === "none"}
          onClick={onPlay}
          iconEnd={copy.playKey && !playing ? <KeyCap size="sm">{copy.playKey}</KeyCap> : undefined}
        >
          {playing ? copy.playing : copy.play}
        </Button>
        {onRedo ? (
          <Button
            data-take-redo
            variant={verdict === "good" ? "outline" : "primary"}
            size="sm"
            disabled={disabled || playing}
            onClick={onRedo}
            iconEnd={copy.redoKey ? <KeyCap size="sm">{copy.redoKey}</KeyCap> : undefined}
          >
            {copy.redo}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

export function TipsCard({ title, tips }: { title: ReactNode; tips: readonly ReactNode[] }) {
  return (
    <Card level={2} className="flex flex-col gap-1.5 p-3">
      <p className="text-caption font-semibold text-ink">{title}</p>
      <ul className="flex list-disc flex-col gap-1 ps-4 text-caption text-muted">
        {tips.map((t, i) => (
          <li key={i}>{t}</li>
        ))}
      </ul>
    </Card>
  );
}

export interface BeforeAfterPlayerProps {
  beforeUrl: string;
  afterUrl?: string | null;
  labels: { before: string; after: string; play: string; pause: string };
  size?: "sm" | "md";
  disabled?: boolean;
}

type Which = "before" | "after";

export function BeforeAfterPlayer({ beforeUrl, afterUrl, labels, size = "sm", disabled }: BeforeAfterPlayerProps) {
  const before = useRef<HTMLAudioElement | null>(null);
  const after = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState<Which | null>(null);
  const el = (w: Which) => (w === "before" ? before.current : after.current);

  useEffect(() => {
    // New addresses or a disabled player: nothing keeps playing the old sound.
    before.current?.pause();
    after.current?.pause();
    setPlaying(null);
  }, [beforeUrl, afterUrl, disabled]);

  const press = (w: Which) => {
    const a = el(w);
    if (!a) return;
    if (playing === w) {
      a.pause();
      return;
    }
    el(w === "before" ? "after" : "before")?.pause();
    a.currentTime = 0;
    void a.play().catch(() => setPlaying(null));
  };

  const audio = (w: Which, url: string) => (
    <audio
      ref={w === "before" ? before : after}
      src={url}
      preload="none"
      hidden
      onPlay={() => setPlaying(w)}
      onPause={() => setPlaying((p) => (p === w ? null : p))}
      onEnded={() => setPlaying((p) => (p === w ? null : p))}
    />
  );

  if (!afterUrl) {
    return (
      <div data-before-after className="flex gap-2">
        {audio("before", beforeUrl)}
        <Button variant="secondary" size={size} disabled={disabled} onClick={() => press("before")}>
          {playing === "before" ? labels.pause : labels.play}
        </Button>
      </div>
    );
  }
  return (
    <div data-before-after className="flex gap-2">
      {audio("before", beforeUrl)}
      {audio("after", afterUrl)}
      {(["before", "after"] as const).map((w) => (
        <Button key={w} data-player={w} variant="secondary" size={size} disabled={disabled} onClick={() => press(w)}>
          {playing === w ? labels.pause : labels[w]}
        </Button>
      ))}
    </div>
  );
}

export interface RecordingQuality {
  grade: "good" | "fair" | "poor";
  issues: readonly string[];
}

export interface RecordingQualityCopy {
  good: string;
  fair: string;
  poor: string;
  issues: Readonly<Record<string, string>>;
  rerecord: string;
  canContinue?: string;
}

export function RecordingQualityNotice({
  quality,
  copy,
  onRerecord,
}: {
  quality: RecordingQuality;
  copy: RecordingQualityCopy;
  onRerecord?: () => void;
}) {
  const issues = quality.issues.map((k) => copy.issues[k]).filter(Boolean);
  if (quality.grade === "good") return <AlertBox variant="success">{copy.good}</AlertBox>;
  const poor = quality.grade === "poor";
  return (
    <AlertBox variant={poor ? "warning" : "info"}>
      <p>{poor ? <strong>{copy.poor}</strong> : copy.fair}</p>
      {issues.length ? (
        <ul className="mt-1 list-disc ps-4">
          {issues.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ul>
      ) : null}
      {poor ? (
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <Button size="sm" variant="secondary" onClick={onRerecord}>
            {copy.rerecord}
          </Button>
          {copy.canContinue ? <span className="text-caption">{copy.canContinue}</span> : null}
        </div>
      ) : null}
    </AlertBox>
  );
}
