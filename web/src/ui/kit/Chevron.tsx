// The one chevron the views draw at the end of what opens something: a row
// that leads on (pointing to the end of the line, mirrored in right-to-left
// languages) or a field that opens a list (pointing down). The caller gives
// its size in pixels and its colour; no class merging, so that a page that
// draws only this from the kit (the sign-in window) loads nothing more.
export type ChevronDirection = "end" | "down";

const PATHS: Record<ChevronDirection, string> = { end: "m9 6 6 6-6 6", down: "m6 9 6 6 6-6" };

export function Chevron({
  direction = "end",
  size = 16,
  className,
}: {
  direction?: ChevronDirection;
  size?: number;
  className?: string;
}) {
  return (
    <svg
      aria-hidden="true"
      data-chevron={direction}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={["shrink-0", direction === "end" && "rtl:-scale-x-100", className].filter(Boolean).join(" ")}
    >
      <path d={PATHS[direction]} />
    </svg>
  );
}
