// The bar's settings panel: the settings window's column in compact density,
// under a header with the panel's close button, scrolling within the room the
// screen leaves under the island.
import { Settings as SettingsIcon } from "lucide-react";
import { motion, useReducedMotion } from "motion/react";
import { uiText } from "../../../platform/i18n/locale";
import { SettingsContent } from "../../../features/preferences";
import { useSettings } from "../../../features/settings";
import type { Account } from "../../../features/account";
import type { UseEngineState } from "../../../features/engine";
import { CardHeader } from "../../../ui/bar/CardHeader";

export function SettingsPanel({
  maxHeight,
  onClose,
  onTour,
  account,
  engine,
}: {
  maxHeight: number;
  onClose: () => void;
  onTour: () => void;
  account: Account;
  engine: UseEngineState;
}) {
  const { settings, update, loaded, warnings } = useSettings();
  const reduce = useReducedMotion();
  return (
    <motion.div
      className="flex w-[660px] pt-2"
      initial={reduce ? { opacity: 0 } : { opacity: 0, y: 6 }}
      animate={{ opacity: 1, y: 0, transition: { duration: reduce ? 0.12 : 0.16 } }}
      exit={{ opacity: 0, transition: { duration: reduce ? 0.08 : 0.12 } }}
    >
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
          closeLabel={uiText("bar.settings.close")}
          onClose={onClose}
        />
        <div data-pop-scroll="" className="min-h-0 flex-1 overflow-y-auto px-1 select-text">
          <SettingsContent
            settings={settings}
            update={update}
            loaded={loaded}
            warnings={warnings}
            engine={engine}
            account={account}
            compact
            onTour={onTour}
          />
        </div>
      </div>
    </motion.div>
  );
}
