// Whether the virtual microphone the call must use is there, its name in the
// system, the microphone the system uses, and installing the virtual device.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { useDeviceChanges } from "../../../platform/deviceChanges";
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import type { DeviceList, VirtualAudioStatus } from "../../../platform/types";

export const INSTALL_FAILURE_MS = 8_000;

const SAMPLE_DEVICES = {
  inputs: ["Microfone (USB Audio)"],
  outputs: ["Alto-falantes"],
  defaultInput: "Microfone (USB Audio)",
  systemMic: "Microfone (USB Audio)",
};

const VMIC_FAIL = new Set(["download", "denied", "failed", "restart", "cancelled", "unsupported"]);
const DRIVER_FAIL = new Set([
  "missing",
  "denied",
  "blocked",
  "failed",
  "notLoaded",
  "unsupported",
  "removeFailed",
  "needsApproval",
]);

/** The text of a failed install: the code's own text, then " · " and the detail after the unit separator. */
export function installFailureText(error: unknown, driver: boolean): string {
  const text = String(error);
  const [code = "", detail] = text.split("\u001f");
  let main: string;
  if (driver) {
    if (text.includes("translation_on")) main = uiText("vmic.driverFail.busy");
    else main = uiTextOf(`vmic.driverFail.${DRIVER_FAIL.has(code) ? code : "failed"}`);
  } else {
    main = VMIC_FAIL.has(code) ? uiTextOf(`vmic.fail.${code}`) : uiText("audio.cable.install.failed", { error: code });
  }
  return detail ? `${main} · ${detail}` : main;
}

export interface CableWatch {
  present: boolean;
  installing: boolean;
  failure: string | null;
  label: string | null;
  systemMic: string;
  install: () => void;
}

export function useCableWatch(engine: { status: string; micInUse: string; defaultInput: string }): CableWatch {
  const [present, setPresent] = useState(true);
  const [install, setInstall] = useState<{ state: "idle" | "installing" | "failed"; text?: string }>({ state: "idle" });
  const [label, setLabel] = useState<string | null>(null);
  const [driver, setDriver] = useState({ platform: "windows", supported: false });
  const [devices, setDevices] = useState<Partial<DeviceList> | null>(inShell ? null : SAMPLE_DEVICES);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // Read at once and whenever the sound server's devices change (the virtual
  // microphone created or removed, by us or by anyone).
  const readCable = useCallback(
    () =>
      void NativeBridge.vbcableStatus().then(
        (b) => alive.current && setPresent(b === true),
        () => {},
      ),
    [],
  );
  useDeviceChanges(readCable, inShell);

  useEffect(() => {
    if (!inShell) return;
    NativeBridge.virtualAudioStatus().then(
      (v: VirtualAudioStatus) => {
        if (!alive.current) return;
        const info = (v ?? {}) as unknown as Record<string, unknown>;
        setLabel(present && typeof info.micLabel === "string" && info.micLabel ? info.micLabel : null);
        const drv = (info.driver ?? {}) as Record<string, unknown>;
        setDriver({ platform: String(info.platform ?? "windows"), supported: drv.supported === true && !!drv.version });
      },
      () => {},
    );
  }, [present]);

  // The device list, read at once, on every change of the sound server's
  // devices and whenever the engine status changes.
  const readDevices = useCallback(
    () =>
      void NativeBridge.listDevices().then(
        // A list equal to the one held keeps it: an answer re-renders the bar only on a change.
        (d) => alive.current && setDevices((held) => (held && JSON.stringify(held) === JSON.stringify(d) ? held : d)),
        () => {},
      ),
    [],
  );
  useDeviceChanges(readDevices, inShell && engine.status);

  const run = useCallback(() => {
    if (!inShell || install.state === "installing") return;
    setInstall({ state: "installing" });
    const useDriver = driver.supported;
    const started = Date.now();
    const clearLater = () =>
      setTimeout(
        () => alive.current && setInstall((s) => (s.state === "failed" ? { state: "idle" } : s)),
        Math.max(0, started + INSTALL_FAILURE_MS - Date.now()),
      );
    (useDriver ? NativeBridge.installDriver() : NativeBridge.installVbcable()).then(
      (ok) => {
        if (!alive.current) return;
        setPresent(ok === true);
        if (ok === true) setInstall({ state: "idle" });
        else {
          setInstall({
            state: "failed",
            text: uiText("audio.cable.install.failed", { error: uiText("audio.cable.install.noDriver") }),
          });
          clearLater();
        }
      },
      (e) => {
        if (!alive.current) return;
        setInstall({ state: "failed", text: installFailureText(e, useDriver) });
        clearLater();
      },
    );
  }, [driver.supported, install.state]);

  const d = (devices ?? {}) as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const systemMic =
    (engine.status === "running" ? engine.micInUse : "") ||
    str(d.systemMic) ||
    engine.defaultInput ||
    str(d.defaultInput) ||
    "";

  return {
    present,
    installing: install.state === "installing",
    failure: install.state === "failed" ? (install.text ?? null) : null,
    label,
    systemMic,
    install: run,
  };
}
