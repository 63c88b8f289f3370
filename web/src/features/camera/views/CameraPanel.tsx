// The camera line and the camera panel of the bar, loaded the first time one
// shows: the live preview, the state and the one action it calls for, the
// switch, the choice of the real webcam and the "AI translation" label setting.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertCircle, Camera, Check, ImageOff, Info, Settings as SettingsIcon, Tag, Terminal, X } from "lucide-react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { currentLocale, uiTextOf } from "../../../platform/i18n/locale";
import type { VcamStatus } from "../../../platform/types";
import { Button, SelectBox, Switch } from "../../../ui/kit";
import { SlideIn } from "../../../ui/motion";
import { activeDisclosures, aiLabel, videoKindOf } from "../rules/camera";
import { avatarFaceBadge, cameraErrorKey, cameraSetupCommand, cameraSupportCode } from "../rules/card";
import { useVcamControls, useVcamPreview, useCameraList, type VcamControls } from "../store";
import { avatarPick, useAvatar } from "../avatarStore";
import { camText } from "../texts";
import { AvatarPickView } from "./AvatarPicker";

import { cardOf, enginePlatform, TONE_BG } from "./CameraViews";
import { stopBarPointer } from "../../../ui/bar/pointer";

// ---- the preview -----------------------------------------------------------------------------

export function CameraPreview({
  status,
  badge = true,
  children,
  className,
}: {
  status: VcamStatus | null;
  badge?: boolean;
  children?: ReactNode;
  className?: string;
}) {
  const { canvasRef, empty } = useVcamPreview(status);
  const card = status ? cardOf(status) : null;
  return (
    <div
      data-camera-preview={empty ? "empty" : "picture"}
      className={`relative w-full overflow-hidden rounded-[12px] bg-surface-2 ${className ?? ""}`}
      style={{ aspectRatio: "320 / 180" }}
    >
      <canvas
        ref={canvasRef}
        width={320}
        height={180}
        role="img"
        aria-label={camText("cam.preview.alt")}
        className={`size-full ${empty ? "hidden" : ""}`}
      />
      {empty ? (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 px-3 text-center text-caption text-muted">
          {children ?? (
            <>
              <ImageOff size={20} aria-hidden />
              <span>{camText("cam.preview.empty")}</span>
            </>
          )}
        </div>
      ) : null}
      {badge && card ? (
        <span
          data-camera-badge={status!.state}
          className="absolute start-2 top-2 inline-flex items-center gap-1.5 rounded-pill bg-black/70 px-2 py-0.5 text-micro font-semibold text-white"
        >
          <span aria-hidden className={`size-1.5 rounded-full ${TONE_BG[card.tone]}`} />
          {uiTextOf(card.badge)}
        </span>
      ) : null}
    </div>
  );
}

// ---- lines of the panel ----------------------------------------------------------------------

export function AvatarFaceLine({ status }: { status: VcamStatus }) {
  const face = avatarFaceBadge(status);
  if (!face) return null;
  return (
    <p role="status" className="flex items-center gap-1.5 text-caption">
      <span aria-hidden className={`size-1.5 rounded-full ${TONE_BG[face.tone]}`} />
      <span className={face.tone === "live" ? "text-ink" : "text-muted"}>{uiTextOf(face.key)}</span>
    </p>
  );
}

export function CameraErrorLine({ status, failed }: { status: VcamStatus; failed: boolean }) {
  const key = cameraErrorKey(status, enginePlatform()) ?? (failed ? "cam.err.failed" : null);
  if (!key) return null;
  const code = cameraSupportCode(status);
  return (
    <p role="alert" data-camera-error={key} className="flex items-start gap-1.5 text-caption text-danger">
      <AlertCircle size={14} aria-hidden className="mt-px shrink-0" />
      <span>
        {uiTextOf(key)}
        {code ? (
          <span className="ms-1.5 text-micro tabular-nums text-subtle">{camText("cam.support", { code })}</span>
        ) : null}
      </span>
    </p>
  );
}

/** Copies with the shell's clipboard, else (or when that fails) with the page's; a failure is not reported. */
async function copyText(text: string): Promise<void> {
  const page = () => navigator.clipboard?.writeText(text) ?? Promise.reject(new Error("no clipboard"));
  if (inShell) {
    try {
      await NativeBridge.copyText(text);
      return;
    } catch {
      await page().catch(() => {});
      return;
    }
  }
  await page();
}

export function SetupCommandRow({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    // The command has the box's whole width, its Copy under it: beside it, the command the user is
    // asked to run was cut. A longer one than the distributions' is still cut, titled whole.
    <div data-setup-command="" className="flex w-full flex-col items-center gap-1.5">
      <code
        dir="ltr"
        title={command}
        className="w-full min-w-0 truncate rounded-sm bg-surface-3 px-1.5 py-1.5 text-start font-mono text-micro text-ink"
      >
        {command}
      </code>
      <Button
        size="sm"
        variant="secondary"
        icon={copied ? <Check aria-hidden /> : undefined}
        onClick={() => {
          copyText(command).then(
            () => {
              setCopied(true);
              if (timer.current) clearTimeout(timer.current);
              timer.current = setTimeout(() => setCopied(false), 1600);
            },
            () => {},
          );
        }}
        {...stopBarPointer}
      >
        {copied ? camText("cam.copied") : camText("cam.copy")}
      </Button>
    </div>
  );
}

export function CameraActionButton({ controls, status }: { controls: VcamControls; status: VcamStatus }) {
  const card = cardOf(status);
  const toggling = controls.pending === "toggle";
  switch (card.action) {
    case "install":
      return (
        <Button
          size="sm"
          data-camera-action="install"
          loading={controls.pending === "install"}
          onClick={() => void controls.install()}
          {...stopBarPointer}
        >
          {controls.pending === "install" ? camText("cam.installing") : camText("cam.install")}
        </Button>
      );
    case "privacy":
    case "approval":
      return (
        <Button
          size="sm"
          variant="secondary"
          data-camera-action={card.action}
          icon={<SettingsIcon aria-hidden />}
          onClick={() => void controls.openPrivacy()}
          {...stopBarPointer}
        >
          {card.action === "privacy" ? camText("cam.privacy.open") : camText("cam.approval.open")}
        </Button>
      );
    case "retry":
      return (
        <Button
          size="sm"
          variant="secondary"
          data-camera-action="retry"
          loading={toggling}
          onClick={() => void controls.setEnabled(true)}
          {...stopBarPointer}
        >
          {camText("cam.retry")}
        </Button>
      );
    case "turnOff":
      return (
        <Button
          size="sm"
          variant="secondary"
          data-camera-action="turnOff"
          loading={toggling}
          onClick={() => void controls.setEnabled(false)}
          {...stopBarPointer}
        >
          {camText("cam.turnOff")}
        </Button>
      );
    default:
      return null;
  }
}

export interface BadgePrefs {
  translation: boolean;
}

export function LabelSettings({
  status,
  prefs,
  voiceMode,
  onBadge,
}: {
  status: VcamStatus;
  prefs: BadgePrefs;
  voiceMode: "translated" | "original";
  onBadge?: (on: boolean) => void;
}) {
  const mode = { video: videoKindOf(status), audio: voiceMode };
  const kinds = activeDisclosures(mode, { translation: prefs.translation });
  const locale = currentLocale();
  const list = kinds.map((k) => aiLabel(k, locale)).join(" · ");
  return (
    <div className="flex flex-col gap-2 rounded-md bg-surface-2 px-3 py-2.5">
      <div className="flex items-center gap-2 text-caption">
        <Tag size={14} aria-hidden className="shrink-0 text-muted" />
        <span className="min-w-0 flex-1">{camText("cam.mode.badge")}</span>
        <span data-camera-badge-switch="">
          <Switch
            size="sm"
            label={camText("cam.mode.badge")}
            checked={prefs.translation !== false}
            disabled={!onBadge}
            onChange={(on) => onBadge?.(on)}
          />
        </span>
      </div>
      <p data-mode-badges={kinds.join(",")} className="text-micro text-muted">
        {kinds.length ? camText("cam.mode.badges", { list }) : camText("cam.mode.badges.none")}
      </p>
    </div>
  );
}

// ---- the camera panel -----------------------------------------------------------------------

function PanelHeader({
  icon,
  title,
  action,
  onClose,
}: {
  icon: ReactNode;
  title: string;
  action?: ReactNode;
  onClose: () => void;
}) {
  return (
    <div className="flex items-center gap-2 pb-2">
      <span aria-hidden className="flex size-6 items-center justify-center text-white/80">
        {icon}
      </span>
      <h2 className="min-w-0 flex-1 truncate text-body font-semibold">{title}</h2>
      {action}
      <button
        type="button"
        aria-label={camText("cam.close")}
        title={camText("cam.close")}
        onClick={onClose}
        {...stopBarPointer}
        className="inline-flex size-7 shrink-0 items-center justify-center rounded-full text-white/80 hover:bg-white/15 hover:text-white"
      >
        <X size={14} />
      </button>
    </div>
  );
}

const startsPicking = () =>
  !inShell && typeof location !== "undefined" && new URLSearchParams(location.search).get("camera") === "pick";

export function CameraPanel({
  onClose,
  badgePrefs = { translation: true },
  voiceMode,
  onBadge,
  maxHeight,
}: {
  onClose: () => void;
  badgePrefs?: BadgePrefs;
  voiceMode: "translated" | "original";
  onBadge?: (on: boolean) => void;
  maxHeight: number;
}) {
  const controls = useVcamControls();
  const avatar = useAvatar();
  const status = controls.status;
  const [picking, setPicking] = useState(startsPicking);
  const [back, setBack] = useState(false);
  const cameras = useCameraList(true);

  // An avatar pick asked for while the panel is open is taken and dropped: the
  // camera always shows the webcam here.
  useEffect(() => {
    avatarPick.take();
    return avatarPick.listen(() => void avatarPick.take());
  }, []);

  if (!status) return null;
  if (picking)
    return (
      <AvatarPickView
        maxHeight={maxHeight}
        onClose={onClose}
        onBack={() => {
          setPicking(false);
          setBack(true);
        }}
        onDone={() => {
          setPicking(false);
          setBack(true);
        }}
      />
    );

  const card = cardOf(status);
  const setupOnly = !card.canToggle;
  const command = cameraSetupCommand(status, enginePlatform());
  const toggling = controls.pending === "toggle";
  return (
    <SlideIn
      from={back ? -12 : null}
      data-camera-panel={status.state}
      data-camera-layout="horizontal"
      className="flex flex-col"
      style={{ maxHeight }}
      {...stopBarPointer}
    >
      <PanelHeader
        icon={<Camera size={16} />}
        title={camText("cam.title")}
        onClose={onClose}
        action={
          setupOnly ? null : (
            <span data-camera-switch="">
              <Switch
                size="sm"
                label={camText("cam.switch")}
                checked={status.enabled}
                disabled={toggling}
                onChange={(on) => void controls.setEnabled(on)}
              />
            </span>
          )
        }
      />
      <div className="flex min-h-0 gap-4">
        <div className="flex w-[300px] shrink-0 flex-col gap-2 overflow-y-auto" style={{ maxHeight: maxHeight - 40 }}>
          {setupOnly ? (
            <div
              data-camera-setup=""
              className="flex flex-col items-center gap-2 rounded-md bg-surface-2 px-3 py-4 text-center"
            >
              <span
                aria-hidden
                className="flex size-9 items-center justify-center rounded-full bg-surface-3 text-ink-2"
              >
                {command ? <Terminal size={16} /> : <Camera size={16} />}
              </span>
              <p className="text-body font-semibold">{uiTextOf(card.head)}</p>
              {command ? (
                <span className="rounded-pill bg-surface-3 px-2 py-0.5 text-micro text-muted">
                  {camText("cam.optional")}
                </span>
              ) : null}
              <p className="text-caption text-muted">{uiTextOf(card.body)}</p>
              {command ? <SetupCommandRow command={command} /> : null}
              <CameraErrorLine status={status} failed={controls.failed} />
              <CameraActionButton controls={controls} status={status} />
            </div>
          ) : (
            <>
              <CameraPreview status={status}>
                {status.enabled ? undefined : (
                  <>
                    <Camera size={20} aria-hidden />
                    <span>{camText("cam.body.off")}</span>
                  </>
                )}
              </CameraPreview>
              {status.enabled ? (
                <>
                  <p className="text-body font-semibold">{uiTextOf(card.head)}</p>
                  <p className="text-caption text-muted">{uiTextOf(card.body)}</p>
                  <AvatarFaceLine status={status} />
                  {status.inUse && card.tone === "live" ? (
                    <p className="text-caption text-accent">{camText("cam.inUse")}</p>
                  ) : null}
                  <CameraErrorLine status={status} failed={controls.failed} />
                  {avatar.error ? <p className="text-caption text-danger">{uiTextOf(avatar.error)}</p> : null}
                  <div>
                    <CameraActionButton controls={controls} status={status} />
                  </div>
                </>
              ) : null}
            </>
          )}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto" style={{ maxHeight: maxHeight - 40 }}>
          {setupOnly ? null : (
            <>
              <LabelSettings status={status} prefs={badgePrefs} voiceMode={voiceMode} onBadge={onBadge} />
              {status.source === "camera" ? (
                <label className="flex flex-col gap-1.5 rounded-md bg-surface-2 px-3 py-2.5 text-caption">
                  <span className="font-semibold">{camText("cam.realCamera")}</span>
                  <SelectBox
                    size="sm"
                    data-camera-select=""
                    value={status.cameraId ?? ""}
                    disabled={controls.pending === "camera"}
                    onChange={(e) => void controls.setCamera(e.target.value || null)}
                  >
                    <option value="">{camText("cam.realCamera.default")}</option>
                    {cameras.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name}
                      </option>
                    ))}
                    {cameras.length === 0 ? (
                      <option disabled value="-">
                        {camText("cam.realCamera.none")}
                      </option>
                    ) : null}
                  </SelectBox>
                </label>
              ) : null}
            </>
          )}
          <p className="flex items-start gap-1.5 text-caption text-muted">
            <Info size={14} aria-hidden className="mt-px shrink-0" />
            <span>{camText("cam.hint")}</span>
          </p>
        </div>
      </div>
    </SlideIn>
  );
}

// ---- the camera line ------------------------------------------------------------------------

export function CameraLine({ onMore }: { onMore: () => void }) {
  const controls = useVcamControls();
  const { current } = useAvatar();
  const status = controls.status;
  if (!status) return null;
  const card = cardOf(status);
  const live = card.tone === "live";
  const source =
    status.source === "camera" ? camText("cam.face") : (current?.name ?? uiTextOf(`cam.source.${status.source}`));
  return (
    <div data-camera-line={status.state} className="flex h-9 items-center gap-2 text-caption" {...stopBarPointer}>
      <button
        type="button"
        aria-label={camText("cam.open")}
        title={camText("cam.open")}
        onClick={onMore}
        className="w-16 shrink-0"
      >
        <CameraPreview status={status} badge={false} className="rounded-[6px]">
          <Camera size={12} aria-hidden />
        </CameraPreview>
      </button>
      <span aria-hidden className={`size-2 shrink-0 rounded-full ${TONE_BG[card.tone]}`} />
      <span className="min-w-0 truncate">
        {live ? (
          <>
            <b>{camText("cam.state.live")}</b> · {source}
          </>
        ) : (
          <b className={card.tone === "err" ? "text-danger" : ""}>{uiTextOf(card.head)}</b>
        )}
      </span>
      {live && status.source !== "camera" ? (
        <>
          <span aria-hidden>·</span>
          <button
            type="button"
            className="shrink-0 font-semibold text-accent hover:underline disabled:opacity-45"
            disabled={controls.pending === "source"}
            onClick={() => void controls.setSource("camera")}
          >
            {camText("cam.useFace")}
          </button>
        </>
      ) : null}
      {!live ? (
        <span className="ms-auto">
          <CameraActionButton controls={controls} status={status} />
        </span>
      ) : null}
    </div>
  );
}
