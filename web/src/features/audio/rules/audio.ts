// What the audio panel and other views say about the devices: which ones are
// in use, the platform's name, device warnings and wiring lines, and the call
// capture choices this platform offers.
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import type { EngineStatusView, MicQualityReading } from "../../engine";

export type DeviceEntry = { name: string; isDefault: boolean; isCable: boolean };

export type DeviceList = {
  inputs: DeviceEntry[];
  outputs: DeviceEntry[];
  loopbackSupported?: boolean;
  host?: string;
  defaultInput?: string;
  defaultOutput?: string;
  systemMic?: string;
  systemPhones?: string;
};

export const UNIT_SEPARATOR = "\u001f";

type EngineLike = Pick<EngineStatusView, "status" | "micInUse" | "phonesInUse" | "defaultInput" | "defaultOutput">;

/** The microphone and headphones in use: the engine's while it runs, else the system's. */
export function devicesInUse(
  list: DeviceList | null | undefined,
  engine: EngineLike | null | undefined,
): { mic: string; phones: string } {
  const run = engine && engine.status === "running" ? engine : null;
  const mic = run?.micInUse || list?.systemMic || run?.defaultInput || list?.defaultInput || "";
  const phones = run?.phonesInUse || list?.systemPhones || run?.defaultOutput || list?.defaultOutput || "";
  return { mic, phones };
}

export function platformName(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
): "macOS" | "Linux" | "Windows" {
  if (/Mac OS X|Macintosh/.test(userAgent)) return "macOS";
  if (/Linux|X11/.test(userAgent) && !/Windows/.test(userAgent)) return "Linux";
  return "Windows";
}

export function isNoisePoor(q: MicQualityReading | null | undefined): boolean {
  return !!q && q.level === "poor" && q.reason === "noise";
}

/** A virtual cable's name (the own virtual devices included); Voicemeeter counts as a real device. */
export function isVirtualDevice(name: string): boolean {
  const n = name.toLowerCase();
  if (n.includes("voicemeeter")) return false;
  return ["cable", "vb-audio", "velmora mic", "velmora speaker", "velmora phone"].some((w) => n.includes(w));
}

function splitKeyed(text: string, prefix: string): { key: string; rest: string[] } | null {
  if (!text.startsWith(prefix)) return null;
  const [key, ...rest] = text.split(UNIT_SEPARATOR);
  return { key: key!, rest };
}

/** A device warning ("warn." key, U+001F, device) as the user reads it; any other text as it is. */
export function warningText(warning: string): string {
  const w = splitKeyed(warning, "warn.");
  if (!w) return warning;
  const detail = w.rest.join(UNIT_SEPARATOR);
  return uiTextOf(w.key, { name: detail, error: detail });
}

/** A wiring line ("wire." key, U+001F, detail, optionally U+001F and a state key) as the user reads it. */
export function wiringText(line: string): string {
  const w = splitKeyed(line, "wire.");
  if (!w) return line;
  const [detail = "", state] = w.rest;
  const text = uiTextOf(w.key, { detail });
  return state ? `${text} [${uiTextOf(state)}]` : text;
}

export const LOOPBACK_PREFIX = "loopback:";

export type CaptureOption = { value: string; label: string; disabled: boolean };

/**
 * The call capture choices, and the value the select shows. Capturing an
 * output through "loopback:" exists only on other platforms; here what plays
 * on the headphones is captured through the default monitor (the empty value),
 * and any other capture is an input, monitors included.
 */
export function callCaptureOptions(
  list: DeviceList | null | undefined,
  stored: string,
  platform: string,
): { options: CaptureOption[]; value: string } {
  const loopbackOk = list?.loopbackSupported !== false;
  const options: CaptureOption[] = [{ value: "", label: uiText("audio.loopback.phones"), disabled: !loopbackOk }];
  if (platform !== "Linux") {
    for (const o of list?.outputs ?? []) {
      if (isVirtualDevice(o.name)) continue;
      options.push({
        value: LOOPBACK_PREFIX + o.name,
        label: uiText("audio.loopback", { name: o.name }),
        disabled: !loopbackOk,
      });
    }
  }
  for (const i of list?.inputs ?? []) {
    if (isVirtualDevice(i.name)) continue;
    options.push({ value: i.name, label: i.name, disabled: false });
  }
  let value = stored ?? "";
  const bare = value.startsWith(LOOPBACK_PREFIX) ? value.slice(LOOPBACK_PREFIX.length) : value;
  if (value && isVirtualDevice(bare)) value = "";
  if (value && !options.some((o) => o.value === value)) options.unshift({ value, label: value, disabled: false });
  return { options, value };
}

/** The device list shown outside the application. */
export const DEMO_DEVICES: DeviceList = {
  inputs: [
    { name: "Microphone (USB Audio)", isDefault: true, isCable: false },
    { name: "Built-in Microphone", isDefault: false, isCable: false },
    { name: "CABLE Output (VB-Audio Virtual Cable)", isDefault: false, isCable: true },
  ],
  outputs: [
    { name: "Headphones (USB Audio)", isDefault: true, isCable: false },
    { name: "CABLE Input (VB-Audio Virtual Cable)", isDefault: false, isCable: true },
  ],
  loopbackSupported: true,
  host: "demo",
  defaultInput: "Microphone (USB Audio)",
  defaultOutput: "Headphones (USB Audio)",
  systemMic: "Microphone (USB Audio)",
  systemPhones: "Headphones (USB Audio)",
};

/** A device list answer as the views read it; anything malformed reads as empty lists. */
export function readDeviceList(v: unknown): DeviceList | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const entries = (x: unknown): DeviceEntry[] =>
    Array.isArray(x)
      ? x
          .filter(
            (e): e is Record<string, unknown> =>
              !!e && typeof e === "object" && typeof (e as { name?: unknown }).name === "string",
          )
          .map((e) => ({ name: e.name as string, isDefault: e.isDefault === true, isCable: e.isCable === true }))
      : [];
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return {
    inputs: entries(o.inputs),
    outputs: entries(o.outputs),
    loopbackSupported: typeof o.loopbackSupported === "boolean" ? o.loopbackSupported : undefined,
    host: text(o.host),
    defaultInput: text(o.defaultInput),
    defaultOutput: text(o.defaultOutput),
    systemMic: text(o.systemMic),
    systemPhones: text(o.systemPhones),
  };
}
