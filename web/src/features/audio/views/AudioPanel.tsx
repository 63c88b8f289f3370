// The audio panel: the devices in use (the system's defaults), the virtual
// microphone, where the call is captured from and the processing switches; and
// the advanced section with the test gate and the connections in use.
import { useEffect, useMemo, useState } from "react";
import { ChevronDown } from "lucide-react";
import { Button, SelectBox, SettingsGroup, SettingsRow, Switch } from "../../../ui/kit";
import { mergeClasses } from "../../../ui/kit/classes";
import { uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import type { EngineStatusView } from "../../engine";
import type { MeterSample } from "../../../ui/meter/meterModel";
import { useMeter } from "../../../ui/meter/useMeter";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import { useCompact, controlSize } from "../../../ui/density";
import {
  callCaptureOptions,
  devicesInUse,
  isNoisePoor,
  platformName,
  wiringText,
  type DeviceList,
} from "../rules/audio";
import { MeterPreview, meterScenario, type MeterScenario } from "../rules/samples";
import { MicTestPanel } from "./MicTestPanel";
import { useVirtualAudioStatus } from "../useVirtualAudio";
import { VmicRow, VmicStatusCard } from "./VmicViews";

type Update = (c: SettingsChange) => void;

function DeviceName({ name }: { name: string }) {
  const compact = useCompact();
  const os = platformName();
  return (
    <span
      data-device-name=""
      className="truncate text-caption text-muted"
      style={{ maxWidth: compact ? 200 : 320 }}
      title={name || undefined}
    >
      {uiText("audio.system.named", { os, name: name || uiText("audio.none") })}
    </span>
  );
}

/** The live meter of the microphone row: the engine's level while it runs, else off. */
function MicLevel({ engine }: { engine: EngineStatusView }) {
  const running = engine.status === "running";
  const [preview] = useState(() => (inShell ? null : meterScenario(location.search)));
  const previewSample = usePreviewSamples(preview);
  const sample = useMemo<MeterSample | null>(
    () =>
      running
        ? {
            levelDb: engine.micDb,
            peakDb: engine.micPeakDb,
            clip: engine.micClip,
            voice: engine.micVoice,
            noisePoor: isNoisePoor(engine.micQuality),
          }
        : null,
    [running, engine],
  );
  const live = previewSample ?? sample;
  const reading = useMeter(live, !!live);
  return (
    <div data-meter={live ? "live" : "off"} className="px-4 pb-3 in-data-[density=compact]:px-3">
      <VoiceMeter size="compact" reading={reading} off={uiText("meter.off")} />
    </div>
  );
}

/** Outside the application a "meter" preview drives the row's meter. */
function usePreviewSamples(scenario: MeterScenario | null): MeterSample | null {
  const [sample, setSample] = useState<MeterSample | null>(null);
  useEffect(() => {
    if (!scenario) return;
    const gen = new MeterPreview(scenario, 50);
    const t = setInterval(() => setSample(gen.next()), 50);
    return () => clearInterval(t);
  }, [scenario]);
  return sample;
}

export function AudioPanel({
  settings,
  update,
  devices,
  engine,
  onRefresh,
}: {
  settings: Settings;
  update: Update;
  devices: DeviceList | null;
  engine: EngineStatusView;
  onRefresh: () => void;
}) {
  const size = controlSize(useCompact());
  const os = platformName();
  const linux = os === "Linux";
  const { mic, phones } = devicesInUse(devices, engine);
  const vmic = useVirtualAudioStatus();
  const capture = callCaptureOptions(devices, typeof settings.callCapture === "string" ? settings.callCapture : "", os);
  const refreshAll = () => {
    onRefresh();
    vmic.refresh();
  };
  const [testOpen, setTestOpen] = useState(
    () => !inShell && typeof location !== "undefined" && new URLSearchParams(location.search).has("mictest"),
  );
  const speakerEcho = engine.status === "running" && engine.speakerEcho && settings.echoCancel !== false;
  return (
    <SettingsGroup
      id="vt-mic"
      title={uiText("audio.group")}
      note={
        <span className="inline-flex flex-wrap items-center gap-2">
          {uiText("audio.system.follow", { os })}
          {linux ? (
            <Button size="sm" variant="ghost" data-audio-refresh="" onClick={refreshAll}>
              {uiText("audio.refresh")}
            </Button>
          ) : (
            <Button size="sm" variant="ghost" onClick={() => NativeBridge.openSoundSettings().catch(() => {})}>
              {uiText("audio.system.open", { os })}
            </Button>
          )}
        </span>
      }
    >
      <div>
        <SettingsRow label={uiText("audio.mic")}>
          <span className="flex min-w-0 items-center gap-2">
            <DeviceName name={mic} />
            <Button
              size="sm"
              variant="secondary"
              data-mic-test-open=""
              aria-expanded={testOpen}
              onClick={() => setTestOpen((o) => !o)}
            >
              {uiText("mic.test.open")}
            </Button>
          </span>
        </SettingsRow>
        <MicLevel engine={engine} />
      </div>
      {testOpen && (
        <SettingsRow label={uiText("mic.test.title")} detail={uiText("mic.test.detail")} stacked>
          <MicTestPanel devices={devices} engine={engine} />
        </SettingsRow>
      )}
      <SettingsRow label={uiText("audio.phones")} detail={uiText("audio.phones.detail")}>
        <DeviceName name={phones} />
      </SettingsRow>
      <VmicRow inputs={devices?.inputs} onRefresh={refreshAll} />
      {linux && vmic.status && !vmic.status.micReady && (
        <div className="px-4 py-3 in-data-[density=compact]:px-3">
          <VmicStatusCard status={vmic.status} onChanged={refreshAll} />
        </div>
      )}
      <SettingsRow
        label={uiText("audio.call")}
        detail={uiText(devices?.loopbackSupported === false ? "audio.loopback.unsupported" : "audio.call.detail")}
      >
        <SelectBox
          size={size}
          style={{ maxWidth: 320 }}
          aria-label={uiText("audio.call")}
          data-call-capture=""
          value={capture.value}
          onChange={(e) => update({ callCapture: e.currentTarget.value })}
        >
          {capture.options.map((o) => (
            <option key={`o:${o.value}`} value={o.value} disabled={o.disabled}>
              {o.label}
            </option>
          ))}
        </SelectBox>
      </SettingsRow>
      <SettingsRow
        label={uiText("audio.denoise")}
        detail={uiText("audio.denoise.detail")}
        checked={settings.noiseSuppression !== false}
        onCheckedChange={(on) => update({ noiseSuppression: on })}
      />
      <SettingsRow
        label={uiText("audio.echo")}
        detail={
          speakerEcho ? (
            <span className="text-warning-ink">{uiText("audio.echo.speaker")}</span>
          ) : (
            uiText("audio.echo.detail")
          )
        }
        checked={settings.echoCancel !== false}
        onCheckedChange={(on) => update({ echoCancel: on })}
      />
      <SettingsRow
        label={uiText("audio.agc")}
        detail={uiText("audio.agc.detail")}
        checked={settings.micAgc !== false}
        onCheckedChange={(on) => update({ micAgc: on })}
      />
    </SettingsGroup>
  );
}

export function AdvancedSection({
  settings,
  update,
  engine,
}: {
  settings: Settings;
  update: Update;
  engine: EngineStatusView;
}) {
  const size = controlSize(useCompact());
  const [open, setOpen] = useState(false);
  const [diag, setDiag] = useState(false);
  const linux = platformName() === "Linux";
  return (
    <section data-advanced="" className="flex flex-col gap-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex cursor-default items-center gap-2 ps-4 text-start in-data-[density=compact]:ps-3"
      >
        <span className="type-section">{uiText("settings.advanced")}</span>
        <span className="text-caption text-muted">· {uiText("settings.advanced.detail")}</span>
        <ChevronDown
          aria-hidden="true"
          className={mergeClasses("size-4 text-subtle transition-transform", open && "rotate-180")}
        />
      </button>
      {open && (
        <SettingsGroup>
          <SettingsRow label={uiText("audio.micGate")} detail={uiText("audio.micGate.detail")}>
            <Switch
              size={size}
              label={uiText("audio.micGate")}
              checked={settings.micGate === true}
              onChange={(on) => update({ micGate: on })}
            />
          </SettingsRow>
          {!linux && (
            <SettingsRow label={uiText("audio.raw")} detail={uiText("audio.raw.detail")}>
              <Switch
                size={size}
                label={uiText("audio.raw")}
                checked={settings.micRaw === true}
                onChange={(on) => update({ micRaw: on })}
              />
            </SettingsRow>
          )}
          <SettingsRow label={uiText("settings.diagnostics")} onClick={() => setDiag((d) => !d)} chevron />
          {diag && (
            <div className="px-4 py-3 in-data-[density=compact]:px-3">
              <p className="mb-1 text-caption font-semibold text-ink">{uiText("audio.wiring")}</p>
              <pre data-wiring="" className="whitespace-pre-wrap font-mono text-caption text-muted select-text">
                {engine.wiring.length > 0
                  ? engine.wiring.map(wiringText).join("\n")
                  : uiText("settings.diagnostics.off")}
              </pre>
            </div>
          )}
        </SettingsGroup>
      )}
    </section>
  );
}
