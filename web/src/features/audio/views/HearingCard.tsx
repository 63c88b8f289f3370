// "What I hear": hearing one's own translated voice (the settings' monitor,
// with volume and ear) and the others' original voice under or instead of its
// translation (the engine's original mode, read and stored by the native side).
import { useEffect, useState, type ReactNode } from "react";
import { Ear } from "lucide-react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { currentLocale, uiText } from "../../../platform/i18n/locale";
import type { OriginalMode, Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import { RangeSlider, SegmentedControl, Switch } from "../../../ui/kit";
import { CardHeader, keepFromBar } from "../../../ui/bar/CardHeader";
import {
  DEFAULT_ORIGINAL,
  ORIGINAL_LEVELS,
  originalMode,
  originalView,
  percentLabel,
  previewOriginal,
  readOriginalMode,
  type OriginalLevel,
} from "../rules/hearing";

function Row({
  id,
  label,
  hint,
  on,
  onToggle,
  children,
}: {
  id: string;
  label: string;
  hint?: string;
  on: boolean;
  onToggle: (on: boolean) => void;
  children?: ReactNode;
}) {
  return (
    <div
      data-hear-row={id}
      data-on={on ? "" : undefined}
      className="flex flex-col gap-2 rounded-[12px] bg-white/[0.06] px-3 py-2.5"
    >
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="text-caption font-semibold text-white">{label}</div>
          {hint ? <div className="text-micro text-white/70">{hint}</div> : null}
        </div>
        <span {...keepFromBar}>
          <Switch size="sm" checked={on} onChange={onToggle} label={label} />
        </span>
      </div>
      {on ? children : null}
    </div>
  );
}

/** The others' original voice: read once when the row appears, written on every change. */
function OthersRow() {
  const [mode, setMode] = useState<OriginalMode>(() =>
    inShell ? DEFAULT_ORIGINAL : previewOriginal(new URLSearchParams(location.search).get("orig")),
  );
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    NativeBridge.getOriginalMode().then(
      (m) => alive && setMode(readOriginalMode(m, DEFAULT_ORIGINAL.originalBedLevel)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const apply = (next: OriginalMode) => {
    setMode(next);
    if (!inShell) return;
    NativeBridge.setOriginalMode(next.hearOriginal, next.originalBed, next.originalBedLevel).then(
      (m) => {
        if (m && typeof m === "object") setMode(readOriginalMode(m, next.originalBedLevel));
      },
      () => {},
    );
  };
  const view = originalView(mode);
  const locale = currentLocale();
  return (
    <Row
      id="others"
      label={uiText("hear.others")}
      hint={uiText("hear.others.hint")}
      on={view.on}
      onToggle={(on) => apply(originalMode(on, view.level, mode))}
    >
      <div data-orig-level={view.level} {...keepFromBar}>
        <SegmentedControl<OriginalLevel>
          size="sm"
          grow
          label={uiText("hear.others.level")}
          value={view.level}
          options={ORIGINAL_LEVELS.map((l) => ({ value: l, label: percentLabel(Number(l), locale) }))}
          onChange={(l) => apply(originalMode(true, l, mode))}
        />
      </div>
      {view.level === "1" ? <p className="text-micro text-white/70">{uiText("hear.others.full")}</p> : null}
    </Row>
  );
}

export function HearingCard({
  settings,
  update,
  onClose,
  showOriginal,
}: {
  settings: Settings;
  update: (c: SettingsChange) => void;
  onClose: () => void;
  showOriginal: boolean;
}) {
  const monitor = settings.monitor;
  const volume = Math.round(monitor.volume * 100);
  return (
    <div
      data-hear-card=""
      data-monitor-card={monitor.enabled ? "on" : "off"}
      data-no-toggle=""
      className="flex flex-col gap-2"
    >
      <CardHeader icon={<Ear />} title={uiText("hear.title")} closeLabel={uiText("common.close")} onClose={onClose} />
      <Row
        id="mine"
        label={uiText("hear.mine")}
        on={monitor.enabled}
        onToggle={(enabled) => update({ monitor: { ...monitor, enabled } })}
      >
        <div className="flex items-center gap-2 text-caption text-white/80" {...keepFromBar}>
          <span>{uiText("audio.monitor.volume")}</span>
          <RangeSlider
            className="flex-1"
            label={uiText("audio.monitor.volume")}
            value={volume}
            valueLabel={`${volume}%`}
            onChange={(v) => update({ monitor: { ...monitor, volume: v / 100 } })}
          />
        </div>
        <div {...keepFromBar}>
          <SegmentedControl
            size="sm"
            grow
            value={monitor.ear}
            options={[
              { value: "left", label: uiText("ear.left") },
              { value: "right", label: uiText("ear.right") },
              { value: "both", label: uiText("ear.both") },
            ]}
            onChange={(ear) => update({ monitor: { ...monitor, ear } })}
          />
        </div>
      </Row>
      {showOriginal ? <OthersRow /> : null}
    </div>
  );
}
