// How the microphone is activated: always on, or push-to-talk on a recorded chord.
import { Fragment, useEffect, useRef, useState } from "react";
import { Button, KeyCap, RangeSlider, SegmentedField, SettingsGroup, SettingsRow } from "../../../ui/kit";
import { currentLocale, uiText } from "../../../platform/i18n/locale";
import type { Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import { useCompact, controlSize } from "../../../ui/density";
import { ChordRecorder, normalizeChord } from "./chord";

export function releaseText(ms: number, locale: string = currentLocale()): string {
  if (!ms) return uiText("activation.release.off");
  const s = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(ms / 1000);
  return `${s} s`;
}

export function ShortcutRecorder({ keys, onChange }: { keys: readonly string[]; onChange: (chord: string[]) => void }) {
  const size = controlSize(useCompact());
  const [recording, setRecording] = useState(false);
  const [shown, setShown] = useState<string[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    if (!recording) return;
    const rec = new ChordRecorder();
    setShown([]);
    window.focus();
    box.current?.querySelector<HTMLButtonElement>("[data-shortcut-record]")?.focus();
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape" && rec.empty) {
        setRecording(false);
        return;
      }
      rec.keydown(e);
      setShown(rec.current());
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      const chord = rec.keyup(e);
      if (chord && chord.length > 0) {
        change.current(chord);
        setRecording(false);
      }
    };
    const blur = () => setRecording(false);
    // Capture on the window: the recorder hears the keys before any other listener.
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("blur", blur);
    };
  }, [recording]);

  const list = recording ? shown : normalizeChord(keys);
  return (
    <div ref={box} className="flex flex-wrap items-center justify-end gap-2">
      <span data-shortcut-keys="" className="flex min-h-7 items-center gap-1">
        {list.length === 0 ? (
          <span className="text-caption text-muted">
            {uiText(recording ? "activation.shortcut.recording" : "activation.shortcut.none")}
          </span>
        ) : (
          list.map((k, i) => (
            <Fragment key={k}>
              {i > 0 && (
                <span aria-hidden="true" className="text-caption text-subtle">
                  +
                </span>
              )}
              <KeyCap size={size}>{k}</KeyCap>
            </Fragment>
          ))
        )}
      </span>
      <Button
        size={size}
        variant={recording ? "primary" : "secondary"}
        data-shortcut-record=""
        aria-pressed={recording}
        onClick={() => setRecording((r) => !r)}
      >
        {uiText(recording ? "activation.shortcut.recording" : "activation.shortcut.record")}
      </Button>
      {!recording && keys.length > 0 && (
        <Button size={size} variant="ghost" data-shortcut-clear="" onClick={() => onChange([])}>
          {uiText("activation.shortcut.clear")}
        </Button>
      )}
    </div>
  );
}

export function ShortcutSection({ settings, update }: { settings: Settings; update: (c: SettingsChange) => void }) {
  const compact = useCompact();
  const size = controlSize(compact);
  const ptt = settings.activation === "ptt";
  const keys = Array.isArray(settings.pttKeys)
    ? (settings.pttKeys as unknown[]).filter((k): k is string => typeof k === "string")
    : [];
  const release = Number(settings.pttReleaseMs);
  const releaseMs = Number.isFinite(release) ? release : 800;
  return (
    <SettingsGroup title={uiText("nav.activation")} note={ptt ? uiText("activation.platform.linux") : undefined}>
      <SettingsRow label={uiText("activation.mode")}>
        <SegmentedField
          size={size}
          label={uiText("activation.mode")}
          value={ptt ? "ptt" : "always"}
          options={[
            { value: "always", label: uiText("activation.always") },
            { value: "ptt", label: uiText("activation.ptt") },
          ]}
          onChange={(v) => update({ activation: v })}
        />
      </SettingsRow>
      {ptt && (
        <>
          <SettingsRow label={uiText("activation.shortcut")} detail={uiText("activation.shortcut.hint")}>
            <ShortcutRecorder keys={keys} onChange={(chord) => update({ pttKeys: chord })} />
          </SettingsRow>
          <SettingsRow label={uiText("activation.behavior")}>
            <SegmentedField
              size={size}
              label={uiText("activation.behavior")}
              value={settings.pttMode === "toggle" ? "toggle" : "hold"}
              options={[
                { value: "hold", label: uiText("activation.hold") },
                { value: "toggle", label: uiText("activation.toggle") },
              ]}
              onChange={(v) => update({ pttMode: v })}
            />
          </SettingsRow>
          <SettingsRow label={uiText("activation.release")} detail={uiText("activation.release.detail")}>
            <RangeSlider
              label={uiText("activation.release")}
              min={0}
              max={3000}
              step={100}
              value={releaseMs}
              onChange={(v) => update({ pttReleaseMs: v })}
              valueLabel={<span data-release-value="">{releaseText(releaseMs)}</span>}
              className={compact ? "w-28" : "w-40"}
            />
          </SettingsRow>
        </>
      )}
    </SettingsGroup>
  );
}
