// The bar's settings panel: the settings window's column in compact density,
// under a header with the panel's close button, scrolling within the room the
// screen leaves under the island.
import { Settings as SettingsIcon } from "lucide-react";
import { useRef } from "react";
import { useEnterLeave } from "../../../ui/motion";
import { uiText } from "../../../platform/i18n/locale";
import { SettingsContent } from "../../../features/preferences";
import type { Account } from "../../../features/account";
import type { UseEngineState } from "../../../features/engine";
import { CardHeader } from "../../../ui/bar/CardHeader";

export function SettingsPanel({
  maxHeight,
  closeLabel,
  onClose,
  onTour,
  account,
  engine,
}: {
  maxHeight: number;
  /** The close button's name (its action's label). */
  closeLabel: string;
  onClose: () => void;
  onTour: () => void;
  account: Account;
  engine: UseEngineState;
}) {
  const frame = useRef<HTMLDivElement>(null);
  useEnterLeave(frame, PANEL_MOTION);
  return (
    <div ref={frame} className="flex w-[660px] pt-2">
      <div
        data-settings-panel=""
        data-hit=""
        data-pop-card=""
        data-no-toggle=""
        className="flex w-[660px] flex-col rounded-[20px] bg-black p-3 text-white shadow-[0_8px_30px_rgba(0,0,0,0.35)]"
        style={{ maxHeight }}
      >
        <CardHeader
          icon={<SettingsIcon />}
          title={uiText("bar.settings.panel")}
          closeLabel={closeLabel}
          onClose={onClose}
        />
        <div data-pop-scroll="" className="min-h-0 flex-1 overflow-y-auto px-1 select-text">
          <SettingsContent engine={engine} account={account} compact onTour={onTour} />
        </div>
      </div>
    </div>
  );
}

// The panel rises 6 pixels as it fades in and only fades out; under reduced
// motion it only fades.
const PANEL_MOTION = {
  hidden: { opacity: 0, transform: "translateY(6px)" },
  shown: { opacity: 1, transform: "translateY(0)" },
  leaveTo: { opacity: 0, transform: "translateY(0)" },
  enterMs: 160,
  leaveMs: 120,
  reduced: { enterMs: 120, leaveMs: 80 },
};
