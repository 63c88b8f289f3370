// The room-link, island and camera sections of the settings column.
import { Button, RangeSlider, SegmentedField, SelectBox, SettingsGroup, SettingsRow, Switch } from "../../../ui/kit";
import { currentLocale, uiText } from "../../../platform/i18n/locale";
import { NativeBridge } from "../../../platform/bridge";
import type { Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import { useCompact, controlSize, selectSizing } from "../../../ui/density";
import { camText, formatDelaySeconds, normalizeCameraDelay, type CameraDelay } from "../../camera";

type SectionProps = { settings: Settings; update: (c: SettingsChange) => void };

export function RoomLinkSection({ settings, update }: SectionProps) {
  const size = controlSize(useCompact());
  return (
    <SettingsGroup title={uiText("link.title")}>
      <SettingsRow label={uiText("link.visibility.row")} detail={uiText("link.visibility.detail")}>
        <SegmentedField
          size={size}
          label={uiText("link.visibility.row")}
          value={settings.roomVisibility === "public" ? "public" : "private"}
          options={[
            { value: "private", label: uiText("link.private") },
            { value: "public", label: uiText("link.public") },
          ]}
          onChange={(v) => update({ roomVisibility: v })}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}

export const ACCENTS = [
  { name: "green", color: "#76b900" },
  { name: "blue", color: "#0a84ff" },
  { name: "orange", color: "#ff9f0a" },
  { name: "pink", color: "#ff375f" },
  { name: "purple", color: "#bf5af2" },
] as const;

const SCALES = ["0.9", "1", "1.15"] as const;

export function IslandSection({ settings, update }: SectionProps) {
  const compact = useCompact();
  const size = controlSize(compact);
  const sel = selectSizing(compact);
  const scale = SCALES.find((s) => Number(s) === Number(settings.barScale)) ?? ("" as (typeof SCALES)[number]);
  const anchor = typeof settings.barAnchor === "string" ? settings.barAnchor : "top-center";
  const collapse = String(settings.barAutoCollapseS ?? 5);
  return (
    <SettingsGroup title={uiText("nav.island")}>
      <SettingsRow label={uiText("island.size")}>
        <SegmentedField
          size={size}
          label={uiText("island.size")}
          value={scale}
          options={[
            { value: "0.9", label: uiText("island.size.compact") },
            { value: "1", label: uiText("island.size.normal") },
            { value: "1.15", label: uiText("island.size.large") },
          ]}
          onChange={(v) => update({ barScale: Number(v) })}
        />
      </SettingsRow>
      <SettingsRow label={uiText("island.anchor")} detail={uiText("island.anchor.detail")}>
        <Button size={size} variant="secondary" onClick={() => NativeBridge.resetBarPosition().catch(() => {})}>
          {uiText("island.resetBar")}
        </Button>
        <SelectBox
          size={sel.size}
          style={{ maxWidth: sel.maxWidth }}
          aria-label={uiText("island.anchor")}
          value={anchor}
          onChange={(e) => update({ barAnchor: e.currentTarget.value })}
        >
          <option value="top-center">{uiText("island.anchor.top-center")}</option>
          <option value="top-right">{uiText("island.anchor.top-right")}</option>
          <option value="free">{uiText("island.anchor.free")}</option>
        </SelectBox>
      </SettingsRow>
      <SettingsRow label={uiText("island.compact")}>
        <SegmentedField
          size={size}
          label={uiText("island.compact")}
          value={settings.barCompact === "buttons" ? "buttons" : "caption"}
          options={[
            { value: "caption", label: uiText("island.compact.caption") },
            { value: "buttons", label: uiText("island.compact.buttons") },
          ]}
          onChange={(v) => update({ barCompact: v })}
        />
      </SettingsRow>
      <SettingsRow label={uiText("island.autoCollapse")} detail={uiText("island.autoCollapse.detail")}>
        <SelectBox
          size={sel.size}
          style={{ maxWidth: sel.maxWidth }}
          aria-label={uiText("island.autoCollapse")}
          value={collapse}
          onChange={(e) => update({ barAutoCollapseS: Number(e.currentTarget.value) })}
        >
          <option value="5">{uiText("island.autoCollapse.5")}</option>
          <option value="15">{uiText("island.autoCollapse.15")}</option>
          <option value="0">{uiText("island.autoCollapse.never")}</option>
        </SelectBox>
      </SettingsRow>
      <SettingsRow label={uiText("island.accent")}>
        <div role="radiogroup" aria-label={uiText("island.accent")} className="flex gap-2">
          {ACCENTS.map((a) => {
            const on = (settings.barAccent ?? "green") === a.name;
            return (
              <button
                key={a.name}
                type="button"
                role="radio"
                aria-checked={on}
                data-accent={a.name}
                title={uiText(`island.accent.${a.name}`)}
                aria-label={uiText(`island.accent.${a.name}`)}
                onClick={() => update({ barAccent: a.name })}
                className="size-7 cursor-default rounded-full transition-transform duration-(--dur-fast) hover:scale-110 focus-visible:outline-none focus-visible:shadow-[var(--focus)]"
                style={{
                  background: a.color,
                  boxShadow: on ? "0 0 0 2px var(--bg), 0 0 0 4px var(--ink)" : undefined,
                }}
              />
            );
          })}
        </div>
      </SettingsRow>
    </SettingsGroup>
  );
}

export function CameraSection({ settings, update }: SectionProps) {
  const compact = useCompact();
  const size = controlSize(compact);
  const d = normalizeCameraDelay(settings.cameraDelay);
  const set = (change: Partial<CameraDelay>) => update({ cameraDelay: { ...d, ...change } });
  return (
    <SettingsGroup title={uiText("nav.camera")} id="vt-camera">
      <SettingsRow label={camText("cam.ai.setting")} detail={camText("cam.ai.setting.detail")}>
        <span data-setting-ai-badge="">
          <Switch
            size={size}
            label={camText("cam.ai.setting")}
            checked={settings.aiBadge !== false}
            onChange={(on) => update({ aiBadge: on })}
          />
        </span>
      </SettingsRow>
      <SettingsRow label={uiText("camdelay.title")} detail={uiText("camdelay.detail")}>
        <span data-setting-camera-delay="">
          <Switch
            size={size}
            label={uiText("camdelay.title")}
            checked={d.enabled}
            onChange={(on) => set({ enabled: on })}
          />
        </span>
      </SettingsRow>
      {d.enabled && (
        <SettingsRow label={uiText("camdelay.how")}>
          <span data-setting-camera-delay-mode="">
            <SegmentedField
              size={size}
              label={uiText("camdelay.how")}
              value={d.auto ? "auto" : "manual"}
              options={[
                { value: "auto", label: uiText("camdelay.auto") },
                { value: "manual", label: uiText("camdelay.manual") },
              ]}
              onChange={(v) => set({ auto: v === "auto" })}
            />
          </span>
          {!d.auto && (
            <RangeSlider
              label={uiText("camdelay.manual")}
              min={0}
              max={4000}
              step={100}
              value={d.manualMs}
              onChange={(v) => set({ manualMs: v })}
              valueLabel={uiText("camdelay.value", { s: formatDelaySeconds(d.manualMs, currentLocale()) })}
              className={compact ? "w-28" : "w-40"}
            />
          )}
        </SettingsRow>
      )}
    </SettingsGroup>
  );
}
