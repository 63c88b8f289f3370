// Step 2: the microphone (a live level from the input probe), the headphones
// (a chime the user confirms hearing) and the virtual microphone the call uses.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { VirtualAudioStatus } from "../../../platform/types";
import { Button } from "../../../ui/kit";
import { useMeter } from "../../../ui/meter/useMeter";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import { toSample, type MeterSample } from "../../../ui/meter/meterModel";
import { MeterPreview, VmicStatusCard } from "../../../features/audio";
import { soundsLikeSpeakers } from "./rules";

export const PROBE_PAUSE_MS = 150;
const search = () => (typeof location === "undefined" ? "" : location.search);

/** The probe's peak (0 to 32768) as a meter sample. */
export const probeSample = (peak: number): MeterSample => toSample(Math.min(1, Math.max(0, peak) / 32768));

/**
 * Reads the microphone's level in a loop, 150 ms after each answer, while
 * `active`; a failed probe reads as silence.
 */
function useProbeSamples(active: boolean): MeterSample | null {
  const [sample, setSample] = useState<MeterSample | null>(null);
  useEffect(() => {
    if (!active) return;
    if (!inShell) {
      const gen = new MeterPreview(new URLSearchParams(search()).get("meter") === "ok" ? "ok" : null, 50);
      const t = setInterval(() => setSample(gen.next()), 50);
      return () => clearInterval(t);
    }
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      NativeBridge.probeInput("")
        .then(
          (peak) => alive && setSample(probeSample(typeof peak === "number" ? peak : 0)),
          () => alive && setSample(probeSample(0)),
        )
        .finally(() => {
          if (alive) timer = setTimeout(read, PROBE_PAUSE_MS);
        });
    };
    read();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
    };
  }, [active]);
  return sample;
}

function Row({
  label,
  value,
  ok,
  children,
  data,
}: {
  label: string;
  value?: ReactNode;
  ok?: boolean;
  children?: ReactNode;
  data: string;
}) {
  return (
    <div className="flex flex-col gap-2 rounded-md bg-surface-2 px-3.5 py-3" data-onb-row={data}>
      <div className="flex items-center gap-2">
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-body font-semibold text-ink">{label}</span>
          {value != null && <span className="truncate text-caption text-muted">{value}</span>}
        </span>
        {ok && (
          <span
            data-onb-ok={data}
            className="grid size-6 place-items-center rounded-full bg-accent-soft text-accent-ink"
          >
            <Check aria-hidden className="size-4" />
          </span>
        )}
      </div>
      {children}
    </div>
  );
}

export function SoundStep({
  os,
  mic,
  phones,
  vmic,
  vmicLoaded,
  onVmicChanged,
}: {
  os: string;
  mic: string;
  phones: string;
  /** The virtual microphone is ready; null while unknown. */
  vmic: boolean | null;
  vmicLoaded: VirtualAudioStatus | null;
  onVmicChanged: () => void;
}) {
  const q = new URLSearchParams(search());
  const [tone, setTone] = useState<"idle" | "playing" | "ask" | "yes" | "no">(() =>
    !inShell && q.get("sound") === "tone" ? "ask" : "idle",
  );
  const [levelOk, setLevelOk] = useState(() => !inShell && q.get("meter") === "ok");
  const sample = useProbeSamples(tone !== "playing");
  const reading = useMeter(sample, !!sample && tone !== "playing");
  const seenOk = useRef(levelOk);
  useEffect(() => {
    if (reading?.state === "ok" && !seenOk.current) {
      seenOk.current = true;
      setLevelOk(true);
    }
  }, [reading?.state]);

  const play = async () => {
    setTone("playing");
    try {
      if (inShell) await NativeBridge.playTestSound();
      else await new Promise((ok) => setTimeout(ok, 900));
    } catch {
      // Whether it played or not, the user says what they heard.
    }
    setTone("ask");
  };

  const linux = os === "Linux";
  return (
    <div className="flex flex-col gap-2.5" data-onb-step="sound">
      <Row
        data="mic"
        label={uiText("audio.mic")}
        value={mic ? uiText("audio.system.named", { os, name: mic }) : uiText("audio.none")}
        ok={levelOk}
      >
        <VoiceMeter size="compact" reading={reading} device={undefined} />
      </Row>
      <Row
        data="phones"
        label={uiText("audio.phones")}
        value={phones ? uiText("audio.system.named", { os, name: phones }) : uiText("audio.none")}
        ok={tone === "yes"}
      >
        {tone === "idle" || tone === "playing" ? (
          <Button
            size="sm"
            variant="outline"
            className="self-start"
            data-onb-play=""
            disabled={tone === "playing"}
            loading={tone === "playing"}
            onClick={() => void play()}
          >
            {uiText("onb.sound.play")}
          </Button>
        ) : (
          <div className="flex flex-wrap items-center gap-2" data-onb-heard={tone}>
            <span className="text-caption text-ink">{uiText("onb.sound.heard")}</span>
            <Button size="sm" variant="ghost" data-onb-heard-no="" onClick={() => setTone("no")}>
              {uiText("onb.sound.no")}
            </Button>
            <Button
              size="sm"
              variant={tone === "yes" ? "primary" : "secondary"}
              data-onb-heard-yes=""
              onClick={() => setTone("yes")}
            >
              {uiText("onb.sound.yes")}
            </Button>
          </div>
        )}
        {tone === "no" && <p className="text-caption text-warning-ink">{uiText("onb.sound.miss", { os })}</p>}
        {soundsLikeSpeakers(phones) && (
          <p className="text-caption text-warning-ink" data-onb-speaker="">
            {uiText("onb.sound.speaker")}
          </p>
        )}
      </Row>
      <Row
        data="vmic"
        label={uiText("onb.sound.vmic")}
        value={
          <span data-onb-vmic={vmic === null ? "unknown" : vmic ? "ready" : "missing"}>
            {vmic === null ? "…" : uiText(vmic ? "onb.sound.vmic.ready" : "onb.sound.vmic.missing")}
            {vmic !== null && (
              <>
                {" · "}
                {uiText(vmic ? "onb.sound.vmic.readyDetail" : "onb.sound.vmic.missingDetail")}
              </>
            )}
          </span>
        }
        ok={vmic === true}
      >
        {linux && vmic === false && vmicLoaded && <VmicStatusCard status={vmicLoaded} onChanged={onVmicChanged} />}
      </Row>
      <div className="flex flex-wrap items-center gap-2 text-caption text-muted">
        <span>{uiText("audio.system.hint", { os })}</span>
        {!linux && (
          <Button size="sm" variant="ghost" onClick={() => NativeBridge.openSoundSettings().catch(() => {})}>
            {uiText("audio.system.open", { os })}
          </Button>
        )}
      </div>
    </div>
  );
}
