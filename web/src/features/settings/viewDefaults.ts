// What a page shows before the stored settings arrive, and the settings of a
// page opened outside the application (a design preview in a browser), taken
// from the page's address.

import type { Settings } from "../../platform/types";
import { normalizeCaptionMode } from "./captionMode";

/** A server address holding "<pod>" counts as no server set, on both sides. */
export const PLACEHOLDER_SERVER_URL = "wss://<pod>-8010.proxy.runpod.net/ws";

export const ViewDefaults: Readonly<Settings> = Object.freeze({
  serverUrl: PLACEHOLDER_SERVER_URL,
  token: "",
  sessionId: "desktop",
  myLang: "",
  translateOut: true,
  translateIn: true,
  voiceId: "",
  voices: [],
  micDevice: "",
  cableDevice: "CABLE Input",
  phonesDevice: "",
  callCapture: "",
  micAgc: true,
  noiseSuppression: true,
  echoCancel: true,
  micRaw: false,
  micGate: false,
  callGate: true,
  gateMs: 300,
  monitor: { enabled: false, volume: 0.6, ear: "both" },
  startMinimized: false,
  activation: "always",
  pttKeys: ["Ctrl", "Alt"],
  pttMode: "hold",
  pttReleaseMs: 800,
  barPosition: null,
  barPoint: null,
  barExpanded: false,
  autostart: false,
  barOpacity: 85,
  barAutoCollapseS: 5,
  meetingReminderMin: 5,
  barScale: 1,
  barAnchor: "top-center",
  barCompact: "caption",
  barAccent: "green",
  aiBadge: true,
  voiceMode: "translated",
  captionMode: "island",
  cameraDelay: { enabled: true, auto: true, manualMs: 1500 },
  onboardingDone: false,
  onboardingSkipped: false,
  tourState: "",
  targetLang: "en",
  roomVisibility: "private",
  uiLocale: "",
  notifications: [],
  account: { name: "", email: "" },
});

/** A fresh copy, so that no page edits the shared defaults' nested records. */
export function viewDefaults(): Settings {
  return structuredClone(ViewDefaults) as Settings;
}

export function previewSettings(search: string): Settings {
  const q = new URLSearchParams(search);
  const opacity = Number(q.get("opacity"));
  const tour = q.get("tourstate");
  return {
    ...viewDefaults(),
    uiLocale: q.get("ui") ?? "",
    myLang: q.get("mine") ?? "",
    aiBadge: q.get("aibadge") !== "0",
    voiceMode: q.get("voicemode") === "original" ? "original" : "translated",
    barOpacity: Number.isFinite(opacity) && opacity !== 0 ? opacity : 85,
    captionMode: normalizeCaptionMode(q.get("captions")),
    tourState: tour === "pending" || tour === "done" ? tour : "",
  };
}

const kindOf = (v: unknown) => (v === null ? "null" : Array.isArray(v) ? "array" : typeof v);

/**
 * A received settings record with the fields' types made good: a known key of
 * the wrong type, or missing, takes its default (a nested record is mended
 * key by key); a key this build does not know is kept as it came.
 */
export function normalizeSettings(raw: unknown): Settings {
  const out = viewDefaults();
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  const target = out as Record<string, unknown>;
  for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
    const def = target[k];
    if (def === undefined || def === null) target[k] = v;
    else if (kindOf(def) === "object" && kindOf(v) === "object") {
      const sub = def as Record<string, unknown>;
      for (const [sk, sv] of Object.entries(v as Record<string, unknown>))
        if (!(sk in sub) || kindOf(sub[sk]) === kindOf(sv)) sub[sk] = sv;
    } else if (kindOf(def) === kindOf(v)) target[k] = v;
  }
  return out;
}
