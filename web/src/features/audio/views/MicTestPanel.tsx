// The microphone test: two seconds of silence to measure the room, five of a
// sentence read aloud, then the take's verdict with its level bars, a replay,
// an echo check on the audio output, and a comparison of the last devices.
// It runs on the native recorder, which pauses a running translation.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button, Card } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { CalibTake } from "../../../platform/types";
import { useMeter } from "../../../ui/meter/useMeter";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import { TakeResult, type TakeVerdict } from "../../../ui/meter/TakeResult";
import type { MeterSample } from "../../../ui/meter/meterModel";
import { secondsText } from "../../../ui/meter/seconds";
import type { EngineStatusView } from "../../engine";
import { devicesInUse, platformName, type DeviceList } from "../rules/audio";
import { useMicJob } from "../micJob";
import { MeterPreview, meterScenario, previewMicTake, statusSample } from "../rules/samples";

export const MIC_TEST_SILENCE_S = 2;
export const MIC_TEST_READ_S = 5;
export const METER_POLL_MS = 100;

type Phase = "idle" | "noise" | "speech" | "result" | "playing" | "echo";
export type EchoResult = { output: string; riseDb: number; verdict: "strong" | "some" | "none" };
export type MicResult = { device: string; take: CalibTake; echo?: EchoResult };

const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));
const search = () => (typeof location === "undefined" ? "" : location.search);

/** The newest result first, one per device, four at most. */
export function withResult(history: readonly MicResult[], r: MicResult): MicResult[] {
  return [r, ...history.filter((h) => h.device !== r.device)].slice(0, 4);
}

const VERDICT_COLOUR: Record<TakeVerdict, string> = {
  good: "text-accent-ink",
  none: "text-danger",
  low: "text-warning-ink",
  hot: "text-warning-ink",
  noise: "text-warning-ink",
  cutEnd: "text-warning-ink",
};

/** Reads live samples while `active`: the native recorder's status, or the preview generator. */
function useTestSamples(active: boolean): MeterSample | null {
  const [sample, setSample] = useState<MeterSample | null>(null);
  useEffect(() => {
    if (!active) {
      setSample(null);
      return;
    }
    if (!inShell) {
      const gen = new MeterPreview(meterScenario(search()), 50);
      const t = setInterval(() => setSample(gen.next()), 50);
      return () => clearInterval(t);
    }
    let alive = true;
    const t = setInterval(() => {
      NativeBridge.calibStatus().then(
        (s) => alive && setSample(statusSample(s)),
        () => {},
      );
    }, METER_POLL_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [active]);
  return sample;
}

function StageCard({
  title,
  left,
  total,
  children,
}: {
  title: string;
  left: number;
  total: number;
  children?: ReactNode;
}) {
  return (
    <Card level={2} className="flex flex-col gap-2 p-3" data-mic-stage="">
      <div className="flex items-center gap-2">
        <span aria-hidden className="size-2 animate-pulse rounded-full bg-danger" />
        <span className="text-body font-semibold text-ink">{title}</span>
        <span className="ms-auto text-caption tabular-nums text-muted" data-countdown="">
          {`${left} s`}
        </span>
      </div>
      {children}
      <div
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={total - left}
        className="h-1 w-full overflow-hidden rounded-pill bg-surface-3"
      >
        <div
          className="h-full rounded-pill bg-danger motion-reduce:transition-none"
          style={{ width: `${((total - left) / total) * 100}%`, transition: "width 1s linear" }}
        />
      </div>
    </Card>
  );
}

export function MicTestPanel({ devices, engine }: { devices: DeviceList | null; engine: EngineStatusView }) {
  const [phase, setPhase] = useState<Phase>("idle");
  const [left, setLeft] = useState(0);
  const [error, setError] = useState("");
  const [result, setResult] = useState<MicResult | null>(null);
  const [history, setHistory] = useState<MicResult[]>([]);
  const alive = useRef(true);
  // One test at a time: a press while the recorder is still starting is not a second test.
  const [starting, setStarting] = useState(false);
  const startingRef = useRef(false);
  const mic = useMicJob();
  const os = platformName();
  const shown = devicesInUse(devices, null).mic;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (inShell) {
        NativeBridge.calibCancel().catch(() => {});
        NativeBridge.micTestClear().catch(() => {});
      }
    };
  }, []);

  // The countdown of the current stage: from its start, once a second, never below 0.
  const countdown = useRef<ReturnType<typeof setInterval> | null>(null);
  const stopCountdown = () => {
    if (countdown.current) clearInterval(countdown.current);
    countdown.current = null;
  };
  const beginStage = (seconds: number) => {
    stopCountdown();
    setLeft(seconds);
    countdown.current = setInterval(() => setLeft((s) => Math.max(0, s - 1)), 1000);
  };
  useEffect(() => stopCountdown, []);

  const measuring = phase === "noise" || phase === "speech";
  const sample = useTestSamples(measuring);
  const reading = useMeter(sample, measuring);

  const start = async () => {
    if (startingRef.current || !mic.claim()) return;
    startingRef.current = true;
    setStarting(true);
    setError("");
    setResult(null);
    try {
      let device = shown || uiText("audio.default");
      if (inShell) {
        const s = await NativeBridge.calibStart(true);
        if (s?.device) device = s.device;
      }
      if (!alive.current) return;
      setStarting(false);
      beginStage(MIC_TEST_SILENCE_S);
      setPhase("noise");
      await sleep(MIC_TEST_SILENCE_S * 1000);
      if (!alive.current) return;
      if (inShell) await NativeBridge.calibBegin(0);
      beginStage(MIC_TEST_READ_S);
      setPhase("speech");
      await sleep(MIC_TEST_READ_S * 1000);
      stopCountdown();
      if (!alive.current) return;
      let take: CalibTake;
      if (inShell) {
        take = await NativeBridge.calibEnd(0, false);
        await NativeBridge.calibStop();
      } else {
        take = previewMicTake(new URLSearchParams(search()).get("mictest"));
      }
      // The take is kept: the microphone is free for another job.
      mic.release();
      if (!alive.current) return;
      const r = { device, take };
      setResult(r);
      setHistory((h) => withResult(h, r));
      setPhase("result");
    } catch {
      stopCountdown();
      if (inShell) NativeBridge.calibCancel().catch(() => {});
      mic.release();
      if (!alive.current) return;
      setStarting(false);
      setError(uiText("mic.test.error"));
      setPhase("idle");
    } finally {
      startingRef.current = false;
    }
  };

  const replay = async () => {
    setPhase("playing");
    try {
      if (inShell) await NativeBridge.calibPlay(0);
      else await sleep(1500);
    } catch {
      if (alive.current) setError(uiText("mic.test.error"));
    }
    if (alive.current) setPhase("result");
  };

  const echo = async () => {
    // The echo check records the microphone too.
    if (!mic.claim()) return;
    setPhase("echo");
    try {
      const e: EchoResult = inShell
        ? await NativeBridge.micTestEcho("", "")
        : (await sleep(1500), { output: "", riseDb: 2, verdict: "none" });
      if (alive.current) {
        setResult((r) => (r ? { ...r, echo: e } : r));
        setHistory((h) => (h.length ? [{ ...h[0]!, echo: e }, ...h.slice(1)] : h));
      }
    } catch {
      if (alive.current) setError(uiText("mic.test.error"));
    }
    mic.release();
    if (alive.current) setPhase("result");
  };

  const busy = phase === "noise" || phase === "speech" || phase === "playing" || phase === "echo";
  const engineOn = engine.status === "running" || engine.status === "starting";
  const stageTotal = phase === "noise" ? MIC_TEST_SILENCE_S : MIC_TEST_READ_S;

  return (
    <div data-mic-test={phase} className="flex w-full min-w-0 flex-col gap-3">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-caption text-muted" title={shown || undefined}>
          {uiText("audio.system.named", { os, name: shown || uiText("audio.none") })}
        </span>
        {(phase === "idle" || phase === "result") && (
          <Button size="sm" data-mic-test-start="" loading={starting} disabled={mic.busy} onClick={() => void start()}>
            {uiText(result ? "mic.test.again" : "mic.test.start")}
          </Button>
        )}
      </div>
      {engineOn && phase !== "result" && <p className="text-caption text-muted">{uiText("mic.test.running")}</p>}
      {error && (
        <p role="alert" className="text-caption text-warning-ink">
          {error}
        </p>
      )}
      {phase === "idle" && !engineOn && !error && <p className="text-caption text-muted">{uiText("mic.test.intro")}</p>}
      {measuring && (
        // A stage card of its own per stage: the next stage's bar starts empty
        // rather than sliding back from the full one.
        <StageCard
          key={phase}
          title={uiText(phase === "noise" ? "mic.test.silence" : "mic.test.read")}
          left={left}
          total={stageTotal}
        >
          {phase === "speech" && (
            <p className="text-body text-ink" data-mic-phrase="">
              {`“${uiText("mic.test.phrase")}”`}
            </p>
          )}
          <VoiceMeter reading={reading} />
        </StageCard>
      )}
      {result && (phase === "result" || phase === "playing" || phase === "echo") && (
        <Card level={2} className="flex flex-col gap-2 p-3" data-mic-result={result.take.verdict}>
          <span className="truncate text-caption font-semibold text-ink">{result.device}</span>
          <TakeResult
            verdict={result.take.verdict}
            blocksDb={result.take.blocksDb}
            length={secondsText(result.take.durationS)}
            playing={phase === "playing"}
            disabled={busy}
            onPlay={() => void replay()}
          />
          {result.take.verdict !== "good" && <p className="text-caption text-muted">{uiText("mic.test.tip")}</p>}
          {result.echo && (
            <p
              data-echo={result.echo.verdict}
              className={result.echo.verdict === "strong" ? "text-caption text-warning-ink" : "text-caption text-muted"}
            >
              {uiText(`mic.test.echo.${result.echo.verdict}`)}
            </p>
          )}
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              variant="outline"
              data-mic-echo=""
              disabled={busy || mic.busy}
              loading={phase === "echo"}
              onClick={() => void echo()}
            >
              {uiText(phase === "echo" ? "mic.test.echo.running" : "mic.test.echo")}
            </Button>
            <span className="text-caption text-subtle">{uiText("mic.test.echo.hint")}</span>
          </div>
        </Card>
      )}
      {history.length > 1 && (
        <div className="flex flex-col gap-1" data-mic-compare="">
          <span className="text-caption font-semibold text-ink">{uiText("mic.test.compare")}</span>
          {history.map((h) => (
            <div key={h.device} className="flex items-center gap-2 text-caption">
              <span className="min-w-0 flex-1 truncate text-muted">{h.device}</span>
              <span className={VERDICT_COLOUR[h.take.verdict]}>{uiText(`take.${h.take.verdict}`)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
