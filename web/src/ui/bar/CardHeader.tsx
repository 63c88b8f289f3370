// The header of a bar card: an icon, the title, optional actions and the
// close button. Its buttons keep their presses from the bar, which would
// otherwise drag or toggle the island.
import type { PointerEvent, ReactNode } from "react";
import { X } from "lucide-react";

export const keepFromBar = {
  onPointerDown: (e: PointerEvent) => e.stopPropagation(),
  onPointerUp: (e: PointerEvent) => e.stopPropagation(),
};

export function CardHeader({
  icon,
  title,
  actions,
  onClose,
  closeLabel,
}: {
  icon?: ReactNode;
  title: ReactNode;
  actions?: ReactNode;
  onClose?: () => void;
  closeLabel: string;
}) {
  return (
    <div data-card-header="" className="flex items-center gap-2 pb-2">
      {icon ? (
        <span aria-hidden className="inline-flex text-white/70 [&_svg]:size-4">
          {icon}
        </span>
      ) : null}
      <h2 className="min-w-0 flex-1 truncate text-body font-semibold text-white">{title}</h2>
      {actions}
      {onClose ? (
        <button
          type="button"
          data-card-close=""
          aria-label={closeLabel}
          title={closeLabel}
          onClick={onClose}
          {...keepFromBar}
          className="inline-flex size-7 shrink-0 items-center justify-center rounded-full text-white/70 hover:bg-white/10 hover:text-white"
        >
          <X aria-hidden size={15} />
        </button>
      ) : null}
    </div>
  );
}
