// Records exchanged with the native side. Records that later view modules read
// field by field are given their full shape there; here they are open objects.

export type JsonObject = { [key: string]: unknown };

export interface MonitorSetting {
  enabled: boolean;
  /** 0 to 1. */
  volume: number;
  ear: string;
}

export interface CameraDelaySetting {
  enabled: boolean;
  auto: boolean;
  manualMs: number;
}

/**
 * The stored settings record. The native side owns it; the settings store
 * takes a received record through `normalizeSettings`, so every field here has
 * its type (a field of the wrong type reads as its default). Keys this build
 * does not know, written by a newer one, travel along untouched.
 */
export interface Settings {
  serverUrl: string;
  token: string;
  sessionId: string;
  myLang: string;
  translateOut: boolean;
  translateIn: boolean;
  voiceId: string;
  voices: unknown[];
  micDevice: string;
  cableDevice: string;
  phonesDevice: string;
  callCapture: string;
  micAgc: boolean;
  noiseSuppression: boolean;
  echoCancel: boolean;
  micRaw: boolean;
  micGate: boolean;
  callGate: boolean;
  gateMs: number;
  monitor: MonitorSetting;
  startMinimized: boolean;
  activation: string;
  pttKeys: string[];
  pttMode: string;
  pttReleaseMs: number;
  barPosition: unknown;
  barPoint: unknown;
  barExpanded: boolean;
  autostart: boolean;
  barOpacity: number;
  barAutoCollapseS: number;
  meetingReminderMin: number;
  barScale: number;
  barAnchor: string;
  barCompact: string;
  barAccent: string;
  aiBadge: boolean;
  voiceMode: string;
  captionMode: string;
  cameraDelay: CameraDelaySetting;
  onboardingDone: boolean;
  onboardingSkipped: boolean;
  tourState: string;
  targetLang: string;
  roomVisibility: string;
  uiLocale: string;
  notifications: JsonObject[];
  account: { name: string; email: string };
  [key: string]: unknown;
}

/** Some keys of the settings record, as a patch carries them. */
export type SettingsPatch = Partial<Settings>;
export type EngineStatus = JsonObject;
export type SessionStatus = JsonObject;
export type DeviceList = JsonObject;
export type MicQuality = JsonObject;

export type AppInfo = {
  version: string;
  callShortcut: boolean;
  devPhone: boolean;
  platform: string;
  loopbackSupported: boolean;
  bar: { margin: number; width: number; height: number };
  devView: string;
  /** The web application's address; empty when this build has none. */
  webUrl: string;
  /** The rooms site's address; empty when this build has none. */
  roomsUrl: string;
  systemLocale: string;
  supabaseUrl: string;
  supabaseAnonKey: string;
  serverUrlOverride: string;
  deepLinkScheme: string;
  forcePhase: string;
  systemLang: string;
  releaseBuild: boolean;
  productionConfigMissing: boolean;
  updateAuto: boolean;
  vbcableUrl: string;
  vbcableTermsUrl: string;
};

export type HitRect = { x: number; y: number; w: number; h: number };

export type DockSlot = { target: string | null; candidate: string | null; released: boolean };

export type MeetingState = {
  room: string;
  since: number;
  people: number;
  muted: boolean;
  title: string;
  open: boolean;
};

export type TrayTexts = Record<
  | "on"
  | "off"
  | "show"
  | "settings"
  | "login"
  | "copyLink"
  | "createRoom"
  | "joinRoom"
  | "call"
  | "signOut"
  | "signOutTitle"
  | "signOutMessage"
  | "signOutOk"
  | "cancel"
  | "quit"
  | "tooltipOn"
  | "tooltipOff"
  | "tooltipSignIn"
  | "tooltipAlert"
  | "tooltipRoom",
  string
>;

export type AppNotification = {
  id: string;
  kind: string;
  at: number;
  read: boolean;
  params: Record<string, string>;
};

export type RuntimeOverride = {
  serverUrl: string;
  token: string;
  voiceId: string;
  signedIn: boolean;
  userEmail: string;
};

export type SalaJoin = {
  room: string;
  speaks: string | null;
  hears: string;
  displayName: string;
  role: "participant" | "listener";
  callVoice: "translated" | "original" | "auto";
  owner: boolean;
} & JsonObject;

export type SalaLinkRequest = { room: string; hear: string; speak: string; go: boolean; invalid?: boolean };

export type OriginalMode = { hearOriginal: boolean; originalBed: boolean; originalBedLevel: number };

export type CallInfo = { key: string; playing: boolean; onSpeaker: boolean };

export type UpdateInfo = { version: string; currentVersion: string; notes: string; date: string };

export type VirtualAudioStatus = {
  platform: string;
  micReady: boolean;
  tools: unknown;
  server: { kind: string; version: string };
  problem: string;
  fixCommand: string;
  micLabel: string;
};

export type CalibStatus = {
  recording: boolean;
  elapsedS: number;
  level: number;
  levelDb: number;
  peakDb: number;
  clip: boolean;
  voice: boolean;
  reading: MicQuality | null;
};

export type CalibTake = {
  idx: number;
  durationS: number;
  speechS: number;
  voiceDb: number;
  noiseDb: number;
  verdict: "none" | "hot" | "low" | "noise" | "cutEnd" | "good";
  blocksDb: number[];
};

export type VcamSource = "camera" | "own_avatar" | "bank_avatar";

export type VcamError = { code: string; support: string };

export type VcamStatus = {
  supported: boolean;
  installed: boolean;
  backend: string;
  enabled: boolean;
  state: string;
  source: VcamSource;
  cameraId: string | null;
  inUse: boolean;
  avatarReady: boolean;
  bankReady: boolean;
  bankAvatar: unknown;
  face: string;
  faceVideo: string;
  width: number;
  height: number;
  fps: number;
  delayMs: number;
  delayTargetMs: number;
  error: VcamError | null;
  setupCommand: string | null;
};
