// The one way the views reach the native side. Views never name a command:
// they call a method here, which sends the command with its argument object
// (keys fixed per command, an absent optional value sent as an explicit null)
// and hands back the answer as it came, or fails with the command's plain
// error text. Outside the application (a page opened in an ordinary browser)
// `inShell` is false, and the views call nothing.
import { shellApi } from "./shell";
import type {
  AppInfo,
  AppNotification,
  CallInfo,
  CalibStatus,
  CalibTake,
  DeviceList,
  DockSlot,
  EngineStatus,
  HitRect,
  JsonObject,
  MeetingState,
  MicQuality,
  OriginalMode,
  RuntimeOverride,
  SalaJoin,
  SalaLinkRequest,
  Settings,
  SettingsPatch,
  TrayTexts,
  UpdateInfo,
  VcamSource,
  VcamStatus,
  VirtualAudioStatus,
} from "./types";

/** Fixed when the shared module loads: the shell injects its bridge before any page script. */
export const inShell: boolean = shellApi() !== undefined;

/** Outside the application a call fails with this text instead of reaching anything. */
export const NOT_IN_SHELL = "not_in_shell";

function call<T>(command: string, args: JsonObject = {}): Promise<T> {
  const api = shellApi();
  if (!api) return Promise.reject(NOT_IN_SHELL);
  return api.invoke(command, args) as Promise<T>;
}

/** Binary answers arrive as bytes; anything else is not a binary answer. */
function asBytes(v: unknown): Uint8Array | null {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  return null;
}

function binary(command: string): Promise<Uint8Array> {
  return call<unknown>(command).then((v) => {
    const b = asBytes(v);
    if (!b) throw `${command}: not a binary answer`;
    return b;
  });
}

const opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

export const NativeBridge = {
  listDevices: () => call<DeviceList>("list_devices"),
  openSoundSettings: () => call<null>("open_sound_settings"),
  micTestRecord: (device: string, phase: string, seconds: number) =>
    call<null>("mic_test_record", { device, phase, seconds }),
  micTestPlay: (output: string) => call<null>("mic_test_play", { output }),
  micTestEcho: (input: string, output: string) =>
    call<{ output: string; riseDb: number; verdict: "strong" | "some" | "none" }>("mic_test_echo", { input, output }),
  micTestClear: () => call<null>("mic_test_clear"),
  setPreviewHold: (on: boolean) => call<null>("set_preview_hold", { on }),
  calibStart: (holdMic?: boolean) =>
    call<{ device: string; raw: boolean; engineRunning: boolean }>("calib_start", { holdMic: holdMic ?? false }),
  calibStatus: () => call<CalibStatus>("calib_status"),
  calibStop: () => call<{ device: string; durationS: number; speechS: number; reading: MicQuality }>("calib_stop"),
  /** The joined takes as a WAV file's bytes. */
  calibWav: () => binary("calib_wav"),
  calibCancel: () => call<null>("calib_cancel"),
  calibBegin: (idx: number) => call<null>("calib_begin", { idx }),
  calibEnd: (idx: number, forced: boolean) => call<CalibTake>("calib_end", { idx, forced }),
  calibPlay: (idx: number) => call<null>("calib_play", { idx }),
  calibDrop: (idx: number) => call<null>("calib_drop", { idx }),
  getSettings: () => call<Settings>("get_settings"),
  saveSettings: (settings: Settings) => call<Settings>("save_settings", { settings }),
  saveSettingsPatch: (patch: SettingsPatch) => call<Settings>("save_settings_patch", { patch }),
  start: () => call<EngineStatus>("start_translation"),
  stop: () => call<EngineStatus>("stop_translation"),
  startSala: (join: SalaJoin) => call<EngineStatus>("start_sala", { join }),
  newSalaId: () => call<string>("new_sala_id"),
  notifyOs: (title: string, body: string) => call<null>("notify_os", { title, body }),
  takeSalaLinks: () => call<SalaLinkRequest[]>("take_sala_links"),
  setSalaVolume: (volume: number) => call<null>("set_sala_volume", { volume }),
  setSalaHears: (hears: string) => call<null>("set_sala_hears", { hears }),
  setSalaSpeaks: (speaks: string | null) => call<null>("set_sala_speaks", { speaks }),
  setSalaCallVoice: (voice: string) => call<boolean>("set_sala_call_voice", { voice }),
  callDetect: () => call<CallInfo | null>("call_detect"),
  /** null ends the ducking. */
  setCallDuck: (key: string | null) => call<null>("set_call_duck", { key: opt(key) }),
  getOriginalMode: () => call<OriginalMode>("get_original_mode"),
  setOriginalMode: (hearOriginal?: boolean | null, originalBed?: boolean | null, originalBedLevel?: number | null) =>
    call<OriginalMode>("set_original_mode", {
      hearOriginal: opt(hearOriginal),
      originalBed: opt(originalBed),
      originalBedLevel: opt(originalBedLevel),
    }),
  setAgentView: (enabled: boolean, everyS: number, callKey: string | null) =>
    call<null>("set_agent_view", { enabled, everyS, callKey }),
  setMicMuted: (muted: boolean) => call<null>("set_mic_muted", { muted }),
  getState: () => call<EngineStatus>("get_state"),
  checkDevices: (settings: Settings) => call<string[]>("check_devices", { settings }),
  showWindow: () => call<null>("show_window"),
  openSettings: () => call<null>("open_settings"),
  openWindow: (kind: string, params?: JsonObject | null) => call<null>("open_window", { kind, params: opt(params) }),
  openMeeting: (room: string, url: string) => call<null>("open_meeting", { room, url }),
  closeMeeting: () => call<null>("close_meeting"),
  focusMeeting: () => call<null>("focus_meeting"),
  meetingStatus: () => call<MeetingState>("meeting_status"),
  setAppPhase: (phase: string) => call<null>("set_app_phase", { phase }),
  showLogin: () => call<null>("show_login"),
  /** Not a command: a notice that every window's bar shows ("vt://toast"). */
  toast: (text: string): Promise<unknown> => {
    const api = shellApi();
    if (!api) return Promise.reject(NOT_IN_SHELL);
    return api.emit("vt://toast", text);
  },
  hideLogin: () => call<null>("hide_login"),
  /** The input's peak on the 16-bit sample scale (0 to 32768). */
  probeInput: (spec: string) => call<number>("probe_input", { spec }),
  showIsland: () => call<null>("show_island"),
  firstTestStart: () => call<null>("first_test_start"),
  firstTestListening: () => call<null>("first_test_listening"),
  firstTestStop: () => call<null>("first_test_stop"),
  firstTestStatus: () => call<{ active: boolean; playing: boolean; voiceS: number }>("first_test_status"),
  firstTestReplay: () => call<null>("first_test_replay"),
  firstTestVmic: () => call<boolean>("first_test_vmic"),
  playTestSound: () => call<null>("play_test_sound"),
  hideBar: () => call<null>("hide_bar"),
  hideSettings: () => call<null>("hide_settings"),
  setBarSize: (width: number, height: number) => call<null>("set_bar_size", { width, height }),
  setBarHitRects: (rects: HitRect[]) => call<null>("set_bar_hit_rects", { rects }),
  setCaptionsHitRects: (rects: HitRect[]) => call<null>("set_captions_hit_rects", { rects }),
  resetBarPosition: () => call<null>("reset_bar_position"),
  undockBar: () => call<DockSlot>("undock_bar"),
  redockBar: () => call<DockSlot>("redock_bar"),
  dockState: () => call<DockSlot>("dock_state"),
  setCaptionLayout: (mode: string) => call<null>("set_caption_layout", { mode }),
  setRuntime: (runtime: RuntimeOverride) => call<null>("set_runtime", { runtime }),
  getRuntime: () => call<RuntimeOverride | null>("get_runtime"),
  kvGet: (key: string) => call<string | null>("kv_get", { key }),
  kvSet: (key: string, value: string) => call<null>("kv_set", { key, value }),
  kvRemove: (key: string) => call<null>("kv_remove", { key }),
  openUrl: (url: string) => call<null>("open_url", { url }),
  notifications: (op: string, item?: AppNotification | null, id?: string | null) =>
    call<AppNotification[]>("notifications_update", { op, item: opt(item), id: opt(id) }),
  copyRoomLink: () => call<null>("copy_room_link"),
  linkRoom: () => call<string>("link_room"),
  copyText: (text: string) => call<null>("copy_text", { text }),
  vbcableStatus: () => call<boolean>("vbcable_status"),
  installVbcable: () => call<boolean>("install_vbcable"),
  virtualAudioStatus: () => call<VirtualAudioStatus>("virtual_audio_status"),
  installDriver: () => call<boolean>("install_driver"),
  openExtensionsSettings: () => call<null>("open_extensions_settings"),
  /** A path of the web application without a leading "/"; nothing opens its base address. */
  openWeb: (path?: string | null) => call<null>("open_web", { path: opt(path) }),
  quit: () => call<null>("quit_app"),
  takeDeepLinks: () => call<string[]>("take_deep_links"),
  authChanged: () => call<null>("auth_changed"),
  setTrayTone: (tone: "off" | "on" | "busy" | "warn" | "alert") => call<null>("set_tray_tone", { tone }),
  setTrayTexts: (texts: TrayTexts) => call<null>("set_tray_texts", { texts }),
  /** null: no room. */
  setTrayRoom: (name: string | null) => call<null>("set_tray_room", { name: opt(name) }),
  updateCheck: () => call<UpdateInfo | null>("update_check"),
  updateInstall: () => call<null>("update_install"),
  appInfo: () => call<AppInfo>("app_info"),
} as const;

/** A camera preview frame: 320 x 180 RGBA pixels. */
export const VCAM_PREVIEW_WIDTH = 320;
export const VCAM_PREVIEW_HEIGHT = 180;
export const VCAM_PREVIEW_BYTES = VCAM_PREVIEW_WIDTH * VCAM_PREVIEW_HEIGHT * 4;

export const VcamBridge = {
  status: () => call<VcamStatus>("vcam_status"),
  setEnabled: (enabled: boolean) => call<VcamStatus>("vcam_set_enabled", { enabled }),
  setSource: (source: VcamSource) => call<VcamStatus>("vcam_set_source", { source }),
  listCameras: () => call<{ id: string; name: string }[]>("vcam_list_cameras"),
  /** null: the system default webcam. */
  setCamera: (id: string | null) => call<VcamStatus>("vcam_set_camera", { id }),
  /** Whole milliseconds, never negative. */
  setDelay: (ms: number) => call<null>("vcam_set_delay", { ms: Math.max(0, Math.round(ms)) }),
  install: () => call<VcamStatus>("vcam_install"),
  /** The latest frame, or null when the answer is not a whole frame (any other length). */
  preview: (): Promise<Uint8Array | null> =>
    call<unknown>("vcam_preview").then((v) => {
      const b = asBytes(v);
      return b && b.length === VCAM_PREVIEW_BYTES ? b : null;
    }),
  /** rgba null removes the overlay. */
  setOverlay: (rgba: number[] | null, width: number, height: number) =>
    call<null>("vcam_set_overlay", { rgba, width, height }),
  loadBankAvatar: (avatarId: string, variation: string, url: string, bytes: number, fps?: number | null) =>
    call<VcamStatus>("vcam_load_bank_avatar", { avatarId, variation, url, bytes, fps: opt(fps) }),
  clearBankAvatar: () => call<VcamStatus>("vcam_clear_bank_avatar"),
  openPrivacy: () => call<null>("vcam_open_privacy"),
  onStatus: (handler: (status: VcamStatus) => void) => subscribe<VcamStatus>("vcam-status", handler),
} as const;

// The camera's status event lives with its bridge; the other subscriptions are
// in events.ts. Kept here to avoid an import cycle.
function subscribe<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const api = shellApi();
  if (!api) return Promise.resolve(() => {});
  return api.listen<T>(event, (ev) => handler(ev.payload));
}

/** The calibration's WAV bytes as a file the page can play or upload. */
export function wavFile(bytes: Uint8Array, name = "calibration.wav"): File {
  return new File([bytes as BlobPart], name, { type: "audio/wav" });
}
