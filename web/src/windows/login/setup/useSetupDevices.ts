// The device list the set-up names the microphone and headphones from.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { useDeviceChanges } from "../../../platform/deviceChanges";
import { DEMO_DEVICES, readDeviceList, type DeviceList } from "../../../features/audio";

const search = () => (typeof location === "undefined" ? "" : location.search);

/** The device list, read at once and on every device change while the set-up shows; outside the application the demo list. */
export function useSetupDevices(): DeviceList | null {
  const [list, setList] = useState<DeviceList | null>(() => {
    if (inShell) return null;
    const demo = { ...DEMO_DEVICES };
    if (new URLSearchParams(search()).get("sound") === "speaker") demo.systemPhones = "Speakers (Built-in Audio)";
    return demo;
  });
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const read = useCallback(
    () =>
      void NativeBridge.listDevices().then(
        (v) => alive.current && setList(readDeviceList(v)),
        () => {},
      ),
    [],
  );
  useDeviceChanges(read, inShell);
  return list;
}
