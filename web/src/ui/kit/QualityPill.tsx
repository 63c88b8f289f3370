// The quality pill of a language: a score on the tone of its band. Apart from
// the other display parts, as the language pickers of every window draw it.
import { mergeClasses } from "./classes";

export type QualityTone = "high" | "mid" | "low";

const qualityTones: Record<QualityTone, string> = {
  high: "bg-accent-soft text-accent-ink",
  mid: "bg-warning-soft text-warning-ink",
  low: "bg-danger-soft text-danger",
};

export function QualityPill({
  score,
  tone,
  title,
  className,
}: {
  score: number;
  tone: QualityTone;
  title: string;
  className?: string;
}) {
  return (
    <span
      role="img"
      title={title}
      aria-label={title}
      data-quality={tone}
      className={mergeClasses(
        "inline-flex h-[18px] min-w-[38px] items-center justify-center rounded-pill px-1.5 text-micro font-semibold tabular-nums",
        qualityTones[tone],
        className,
      )}
    >
      {score}%
    </span>
  );
}
