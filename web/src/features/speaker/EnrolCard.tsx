// The enrolment card of "Only my voice": the user reads one sentence into the
// microphone, and the recording goes to the web application as a voiceprint
// for that microphone.
import { useEffect, useRef, useState } from "react";
import { Button, IconButton } from "../../ui/kit";
import { X } from "lucide-react";
import { uiText } from "../../platform/i18n/locale";
import { inShell, NativeBridge, wavFile } from "../../platform/bridge";
import type { VoiceSample } from "../../platform/backend/records";
import { useMeter } from "../../ui/meter/useMeter";
import { VoiceMeter } from "../../ui/meter/VoiceMeter";
import type { MeterSample } from "../../ui/meter/meterModel";
import { statusSample } from "../audio";
import { extraSentences } from "../calibration";
import { cleanDeviceName, EnrolWatch, enrolLimits, tooShortToEnrol } from "./rules";

export type EnrolState = "idle" | "recording" | "saving" | "done" | "short" | "error";

export interface EnrolAccount {
  enrollSpeaker: (s: VoiceSample & { device: string }) => Promise<"ok" | "too_little_voice" | "unavailable">;
}

/** The preview microphone: someone reads for five seconds, then stops. */
function previewVoice(ms: number): { voice: boolean; levelDb: number } {
  const voice = ms >= 400 && ms < 5400;
  return { voice, levelDb: voice ? -28 + 8 * Math.abs(Math.sin(ms / 120)) : -60 };
}

const DOT: Record<EnrolState, string> = {
  done: "bg-accent",
  error: "bg-warning",
  short: "bg-warning",
  idle: "bg-info",
  recording: "bg-info",
  saving: "bg-info",
};

export function EnrolCard({
  account,
  device,
  lang,
  onClose,
  onSkip,
  onDone,
}: {
  account: EnrolAccount;
  device: string;
  lang: string;
  onClose?: () => void;
  onSkip?: () => void;
  onDone?: () => void;
}) {
  const [state, setState] = useState<EnrolState>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [sample, setSample] = useState<MeterSample | null>(null);
  const language = lang || "en";
  const sentence = extraSentences(language, 1)[0]?.text ?? "";
  const watch = useRef(new EnrolWatch());
  const finishing = useRef(false);
  const recording = useRef(false);
  const alive = useRef(true);
  const started = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (inShell) NativeBridge.calibCancel().catch(() => {});
    };
  }, []);

  const finish = async () => {
    // Once per recording: a late status of the same recording finds it over.
    if (finishing.current || !recording.current) return;
    finishing.current = true;
    recording.current = false;
    setState("saving");
    setSample(null);
    try {
      let durationS = (performance.now() - started.current) / 1000;
      let blob: Blob = new Blob([], { type: "audio/wav" });
      if (inShell) {
        const r = await NativeBridge.calibStop();
        durationS = typeof r?.durationS === "number" ? r.durationS : 0;
        blob = wavFile(await NativeBridge.calibWav(), "enrol.wav");
      }
      if (!alive.current) return;
      if (tooShortToEnrol(durationS, watch.current.voiceMs)) {
        setState("short");
        return;
      }
      const answer = await account
        .enrollSpeaker({ blob, device, durationS, source: "desktop_new_mic", filterOn: true })
        .catch(() => "unavailable" as const);
      if (!alive.current) return;
      if (answer === "ok") {
        setState("done");
        setTimeout(() => alive.current && onDone?.(), 900);
      } else setState(answer === "too_little_voice" ? "short" : "error");
    } catch {
      if (alive.current) setState("error");
    } finally {
      finishing.current = false;
    }
  };

  const start = async () => {
    watch.current = new EnrolWatch();
    setElapsed(0);
    try {
      if (inShell) await NativeBridge.calibStart(false);
      if (!alive.current) return;
      started.current = performance.now();
      recording.current = true;
      setState("recording");
    } catch {
      if (alive.current) setState("error");
    }
  };

  useEffect(() => {
    if (state !== "recording") return;
    let on = true;
    const t = setInterval(() => {
      const step = (voice: boolean, seconds: number, meter: MeterSample | null, recording: boolean) => {
        if (!on || finishing.current) return;
        setElapsed(seconds);
        if (meter) setSample(meter);
        if (!recording || watch.current.tick(voice, seconds)) void finish();
      };
      const since = (performance.now() - started.current) / 1000;
      if (!inShell) {
        const p = previewVoice(since * 1000);
        step(p.voice, since, { levelDb: p.levelDb, voice: p.voice }, true);
        return;
      }
      NativeBridge.calibStatus().then(
        (s) =>
          step(
            s.voice === true,
            typeof s.elapsedS === "number" ? s.elapsedS : since,
            statusSample(s),
            s.recording !== false,
          ),
        () => {}, // a failed status skips the tick
      );
    }, enrolLimits.pollMs);
    return () => {
      on = false;
      clearInterval(t);
    };
    // finish reads refs and stable setters only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);

  const reading = useMeter(sample, state === "recording" && !!sample);
  const working = state === "recording" || state === "saving";
  const line =
    state === "recording"
      ? uiText("micEnroll.recording", { s: Math.floor(elapsed) })
      : state === "saving"
        ? uiText("micEnroll.saving")
        : state === "done"
          ? uiText("micEnroll.done")
          : state === "short"
            ? uiText("micEnroll.short")
            : state === "error"
              ? uiText("micEnroll.error")
              : uiText("onlyMe.enroll.intro", { device: cleanDeviceName(device) || uiText("ctx.mic.default") });

  return (
    <div
      data-notice="mic-enroll"
      data-mic-enroll={state}
      data-no-toggle=""
      className="flex flex-col gap-2.5 rounded-[12px] bg-white/[0.06] p-3"
    >
      <div className="flex items-center gap-2">
        <span aria-hidden className={`size-2 shrink-0 rounded-full ${DOT[state]}`} />
        <span className="min-w-0 flex-1 text-body font-semibold text-ink">{uiText("onlyMe.enroll.title")}</span>
        {onClose && (
          <IconButton size="sm" variant="ghost" label={uiText("common.close")} disabled={working} onClick={onClose}>
            <X />
          </IconButton>
        )}
      </div>
      <p
        className={
          state === "short" || state === "error" ? "text-caption text-warning-ink" : "text-caption text-white/75"
        }
        aria-live="polite"
      >
        {line}
      </p>
      {state !== "done" && (
        <p
          lang={language}
          dir={language === "ar" ? "rtl" : "ltr"}
          className="select-text text-body text-ink"
          data-enrol-sentence=""
        >
          {sentence}
        </p>
      )}
      {state === "recording" && (
        <>
          <VoiceMeter size="compact" reading={reading} />
          <div
            role="progressbar"
            aria-label={uiText("onlyMe.enroll.title")}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(Math.min(100, (elapsed / enrolLimits.maxS) * 100))}
            className="h-1 w-full overflow-hidden rounded-pill bg-surface-3"
          >
            <div
              className="h-full rounded-pill bg-accent"
              style={{ width: `${Math.min(100, (elapsed / enrolLimits.maxS) * 100)}%` }}
            />
          </div>
        </>
      )}
      {state !== "done" && (
        <>
          <p className="text-micro text-white/70">{uiText("micEnroll.consent")}</p>
          <div className="flex flex-wrap items-center gap-2">
            <Button size="sm" data-enrol-start="" disabled={working} onClick={() => void start()}>
              {uiText(
                state === "recording"
                  ? "micEnroll.listening"
                  : state === "error" || state === "short"
                    ? "micEnroll.retry"
                    : "micEnroll.recordAllow",
              )}
            </Button>
            <Button size="sm" variant="secondary" disabled={working} onClick={onSkip}>
              {uiText("micEnroll.skip")}
            </Button>
          </div>
          <p className="text-micro text-white/70">{uiText("onlyMe.skipHint")}</p>
        </>
      )}
    </div>
  );
}
