// Installing an update from the bar: asked from the footer's update link, the
// profile menu or the bell's update entry. It is refused while translating
// (the caller's toast says why); otherwise the update card is wanted and shows
// while the install runs or after it failed, until "Later". The bell's entry
// first looks for an update when none is known yet.
import { useCallback, useState } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { useUpdater } from "../../../features/updates";

export type Updater = ReturnType<typeof useUpdater>;

export interface BarUpdates {
  updater: Updater;
  /** The version the footer and the profile menu offer, while not installing. */
  offered: string | null;
  /** The update card shows (no panel open is the column's own condition). */
  cardWanted: boolean;
  install: () => void;
  /** The bell's update entry. */
  fromNotification: () => void;
  later: () => void;
}

export function useBarUpdates(translating: boolean, toast: (text: string) => void): BarUpdates {
  const updater = useUpdater({ periodic: true, translating });
  const [wanted, setWanted] = useState(false);
  const install = useCallback(() => {
    if (translating) return void toast(uiText("island.update.busy"));
    setWanted(true);
    void updater.install();
  }, [translating, toast, updater]);
  const fromNotification = useCallback(() => {
    if (translating) return void toast(uiText("island.update.busy"));
    if (updater.available) return install();
    void updater.check().then((found) => {
      if (found) install();
      else toast(uiText("update.upToDate"));
    });
  }, [translating, toast, updater, install]);
  const later = useCallback(() => setWanted(false), []);
  return {
    updater,
    offered: updater.available && !updater.installing ? updater.available.version : null,
    cardWanted: wanted && !!updater.available && (updater.installing || !!updater.error),
    install,
    fromNotification,
    later,
  };
}
