// The updater hook: one UpdaterCore per view, wired to the native updater.
import { useEffect, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents } from "../../platform/events";
import { useStore } from "../../platform/store";
import { UpdaterCore, type UpdaterPort, type UpdaterState } from "./updater";

export const shellUpdaterPort: UpdaterPort = {
  inShell,
  check: () => NativeBridge.updateCheck(),
  install: () => NativeBridge.updateInstall(),
  appInfo: () => NativeBridge.appInfo(),
  onProgress: (h) => NativeEvents.onUpdateProgress(h),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
};

export type Updater = UpdaterState & { check: () => Promise<UpdaterState["available"]>; install: () => Promise<void> };

export function useUpdater(
  opts: { periodic?: boolean; translating?: boolean } = {},
  port: UpdaterPort = shellUpdaterPort,
): Updater {
  const [core] = useState(() => new UpdaterCore(port));
  const periodic = !!opts.periodic;
  useEffect(() => {
    core.start(periodic);
    return () => core.stop();
  }, [core, periodic]);
  useEffect(() => core.setTranslating(!!opts.translating), [core, opts.translating]);
  const s = useStore(core);
  return { ...s, check: core.check, install: core.install };
}
