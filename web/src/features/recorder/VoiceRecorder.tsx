// The voice sample recorder: the user reads a prepared text for 30 to 60
// seconds, the recording is checked for quality and cleaned by the web
// application, and a cloned voice is made from it. The microphone is recorded
// by the native side (the web view offers no media recorder), which also gives
// the level that drives the meter and the reading follower.
import { useEffect, useRef, useState } from "react";
import { Mic } from "lucide-react";
import { AlertBox, Button, TextInput } from "../../ui/kit";
import { currentLocale, uiText } from "../../platform/i18n/locale";
import { inShell, NativeBridge, wavFile } from "../../platform/bridge";
import type { PreparedVoice, Voice, VoiceSample } from "../../platform/backend/records";
import { useMeter } from "../../ui/meter/useMeter";
import { VoiceMeter } from "../../ui/meter/VoiceMeter";
import type { MeterSample } from "../../ui/meter/meterModel";
import { RecordingQualityNotice, TipsCard } from "../../ui/meter/TakeResult";
import { STEP_UP_REQUIRED } from "../account";
import {
  RecordingLanguageRow,
  RecordingLanguageSheet,
  RecordingPlayback,
  SaveProblems,
  usePendingRecording,
} from "./parts";
import { MeterPreview, meterScenario, statusSample, useMicJob } from "../audio";
import { LanguageField } from "../language";
import { ReadingFollower } from "./follower";
import { analyseBlob, readServerQuality, type SampleQuality } from "./quality";
import { ReadingView } from "./ReadingView";
import { isRtl, readingScript, recordingLanguage } from "./scripts";

export const MIN_RECORDING_S = 30;
export const MAX_RECORDING_S = 60;
const POLL_MS = 100;

export type RecorderPhase = "idle" | "recording" | "analyzing" | "recorded" | "upload" | "clone" | "done";

export interface RecorderAccount {
  prepareVoice: (s: VoiceSample) => Promise<PreparedVoice | null>;
  discardRecording: (id: string) => Promise<void>;
  cloneVoice: (s: VoiceSample, onStage?: (s: "upload" | "clone") => void) => Promise<Voice>;
  verifyMfa: (code: string) => Promise<void>;
  busy: boolean;
}

const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);

export function defaultVoiceName(): string {
  return uiText("recorder.defaultName", { date: new Date().toLocaleDateString(currentLocale()) });
}

export const TIP_KEYS = [
  "recorder.tip.quiet",
  "recorder.tip.door",
  "recorder.tip.fan",
  "recorder.tip.distance",
  "recorder.tip.mic",
  "recorder.tip.normal",
] as const;

export function qualityCopy() {
  return {
    good: uiText("recorder.quality.good"),
    fair: uiText("recorder.quality.fair"),
    poor: uiText("recorder.quality.poor"),
    issues: {
      noisy: uiText("recorder.issue.noisy"),
      echo: uiText("recorder.issue.echo"),
      clipping: uiText("recorder.issue.clipping"),
      too_quiet: uiText("recorder.issue.too_quiet"),
      too_short: uiText("recorder.issue.too_short"),
    },
    rerecord: uiText("recorder.rerecord"),
    canContinue: uiText("recorder.quality.canContinue"),
  };
}

export function VoiceRecorder({
  account,
  lang,
  compact = false,
  onCancel,
  onDone,
  onSaved,
}: {
  account: RecorderAccount;
  lang: string;
  compact?: boolean;
  onCancel?: () => void;
  onDone?: () => void;
  onSaved?: (voice: Voice) => void;
}) {
  const [language, setLanguage] = useState(() => recordingLanguage(lang));
  const [phase, setPhase] = useState<RecorderPhase>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState("");
  const [name, setName] = useState("");
  const [file, setFile] = useState<File | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [prepared, setPrepared] = useState<PreparedVoice | null>(null);
  const [quality, setQuality] = useState<SampleQuality | null>(null);
  const [scriptDone, setScriptDone] = useState(false);
  const [stepUp, setStepUp] = useState(false);
  const [picking, setPicking] = useState(false);
  const [tipsOpen, setTipsOpen] = useState(false);
  const [sample, setSample] = useState<MeterSample | null>(null);
  const follower = useRef<ReadingFollower | null>(null);
  const generation = useRef(0);
  const pending = usePendingRecording(account);
  const recording = useRef(false);
  // A native recorder session is open (recording, or stopped and holding its take).
  const session = useRef(false);
  const starting = useRef(false);
  const [opening, setOpening] = useState(false);
  const stopping = useRef(false);
  const mic = useMicJob();
  const urlRef = useRef<string | null>(null);
  const alive = useRef(true);
  const startFraction = Number(new URLSearchParams(search()).get("recAt")) || 0;
  const preview = inShell ? null : meterScenario(search());
  const supported = inShell || preview !== null;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (session.current && inShell) NativeBridge.calibCancel().catch(() => {});
      session.current = false;
      recording.current = false;
      generation.current += 1;
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    };
  }, []);

  const keepFile = (f: File | null) => {
    if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    urlRef.current = f ? URL.createObjectURL(f) : null;
    setFile(f);
    setUrl(urlRef.current);
  };

  const analyseTake = async (f: File, seconds: number) => {
    const gen = ++generation.current;
    setPhase("analyzing");
    const [local, prep] = await Promise.all([
      analyseBlob(f),
      seconds >= MIN_RECORDING_S
        ? account.prepareVoice({ blob: f, language, durationS: seconds }).catch(() => null)
        : Promise.resolve(null),
    ]);
    if (gen !== generation.current || !alive.current) {
      pending.drop(prep?.recordingId);
      return;
    }
    pending.keep(prep?.recordingId ?? null);
    setPrepared(prep);
    setQuality(readServerQuality(prep?.quality) ?? local);
    setPhase("recorded");
  };

  /** Ends the native session, which holds the microphone's audio until then, and frees the microphone. */
  const release = () => {
    if (session.current && inShell) NativeBridge.calibCancel().catch(() => {});
    session.current = false;
    mic.release();
  };

  const stop = async () => {
    if (!recording.current || stopping.current) return;
    stopping.current = true;
    recording.current = false;
    setSample(null);
    try {
      if (!inShell) {
        // The preview has no microphone: it returns to the start without a take.
        release();
        setPhase("idle");
        return;
      }
      const result = await NativeBridge.calibStop();
      const bytes = await NativeBridge.calibWav();
      // The page keeps the WAV: the native take is let go.
      release();
      if (!alive.current) return;
      const seconds = typeof result?.durationS === "number" ? result.durationS : 0;
      const f = wavFile(bytes, "voice.wav");
      setElapsed(seconds);
      keepFile(f);
      await analyseTake(f, seconds);
    } catch {
      release();
      if (!alive.current) return;
      setError(uiText("calib.error"));
      setPhase("idle");
    } finally {
      stopping.current = false;
    }
  };

  const start = async () => {
    // One recording at a time, and none while another job holds the microphone.
    if (starting.current || recording.current || !mic.claim()) return;
    setError("");
    setPrepared(null);
    setQuality(null);
    setScriptDone(false);
    setStepUp(false);
    follower.current = new ReadingFollower(readingScript(language), language, startFraction);
    if (!supported) {
      mic.release();
      setError(uiText("recorder.unsupported"));
      return;
    }
    pending.discard();
    keepFile(null);
    if (inShell) {
      starting.current = true;
      setOpening(true);
      try {
        await NativeBridge.calibStart(false);
        session.current = true;
      } catch {
        mic.release();
        if (alive.current) setError(uiText("recorder.micDenied"));
        return;
      } finally {
        starting.current = false;
        if (alive.current) setOpening(false);
      }
      if (!alive.current) {
        release();
        return;
      }
    }
    recording.current = true;
    setElapsed(0);
    setPhase("recording");
  };

  // While recording: the level feeds the meter and the follower, the clock
  // runs, and the recording ends by itself at the limit.
  useEffect(() => {
    if (phase !== "recording") return;
    const began = performance.now();
    let last: number | null = null;
    let alive = true;
    const feed = (s: MeterSample, at: number) => {
      const dt = last === null ? 50 : at - last;
      last = at;
      follower.current?.feed(s.levelDb, dt);
      setSample(s);
      if (follower.current?.done) setScriptDone(true);
    };
    const gen = preview ? new MeterPreview(preview, 50) : null;
    const t = setInterval(
      () => {
        if (gen) {
          feed(gen.next(), performance.now());
          const s = (performance.now() - began) / 1000;
          setElapsed(s);
          if (s >= MAX_RECORDING_S) void stop();
          return;
        }
        NativeBridge.calibStatus().then(
          (st) => {
            if (!alive) return;
            feed(statusSample(st), performance.now());
            const s = typeof st.elapsedS === "number" ? st.elapsedS : (performance.now() - began) / 1000;
            setElapsed(s);
            if (!st.recording || s >= MAX_RECORDING_S) void stop();
          },
          () => {},
        );
      },
      gen ? 50 : POLL_MS,
    );
    return () => {
      alive = false;
      clearInterval(t);
    };
    // stop reads only refs and stable setters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, preview]);

  const recordAgain = () => {
    generation.current += 1;
    pending.discard();
    keepFile(null);
    setPrepared(null);
    setQuality(null);
    setElapsed(0);
    setError("");
    setStepUp(false);
    setPhase("idle");
  };

  const tooShort = elapsed < MIN_RECORDING_S;
  const save = async () => {
    if (phase !== "recorded" || tooShort || !file) return;
    setError("");
    setPhase(prepared ? "clone" : "upload");
    try {
      const voice = await account.cloneVoice(
        {
          blob: file,
          name: name.trim() || defaultVoiceName(),
          language,
          durationS: elapsed,
          recordingId: prepared?.recordingId,
        },
        (stage) => alive.current && setPhase(stage),
      );
      pending.saved();
      if (!alive.current) return;
      setStepUp(false);
      setPhase("done");
      onSaved?.(voice);
    } catch (e) {
      if (!alive.current) return;
      if (msg(e) === STEP_UP_REQUIRED) setStepUp(true);
      else setError(msg(e));
      setPhase("recorded");
    }
  };

  const reading = useMeter(sample, phase === "recording" && !!sample);
  const hasTake = phase === "recorded" || phase === "upload" || phase === "clone";
  const busySaving = phase === "analyzing" || phase === "upload" || phase === "clone";
  const poor = quality?.grade === "poor";
  const canPickLanguage = phase === "idle" || phase === "done";
  const shownElapsed = phase === "recording" ? Math.max(0, MAX_RECORDING_S - elapsed) : elapsed;

  if (picking) {
    return (
      <RecordingLanguageSheet
        backLabel={uiText("rec.new")}
        language={language}
        onBack={() => setPicking(false)}
        onPick={(l) => {
          setLanguage(l);
          setPicking(false);
        }}
      />
    );
  }

  const tips = <TipsCard title={uiText("recorder.tips.title")} tips={TIP_KEYS.map((k) => uiText(k))} />;

  return (
    <div data-recorder={phase} className="flex flex-col gap-3">
      {compact ? (
        <div className="flex items-center gap-2">
          <Mic aria-hidden className="size-4 shrink-0 text-accent-ink" />
          <span className="min-w-0 flex-1 truncate text-body font-semibold text-ink">{uiText("rec.new")}</span>
          <div style={{ maxWidth: 190 }} className="min-w-0">
            <LanguageField
              value={language}
              label={uiText("recorder.language")}
              onOpen={() => setPicking(true)}
              disabled={!canPickLanguage}
              quality
            />
          </div>
          {onCancel && phase !== "recording" && !busySaving && (
            <Button size="sm" variant="ghost" onClick={onCancel}>
              {uiText("common.cancel")}
            </Button>
          )}
        </div>
      ) : (
        <RecordingLanguageRow
          language={language}
          onOpen={() => setPicking(true)}
          disabled={!canPickLanguage}
          width={230}
        />
      )}

      {phase === "idle" &&
        supported &&
        (compact ? (
          <div className="flex flex-col gap-2">
            <p className="text-caption text-muted">
              {uiText("rec.tips.short")}{" "}
              <button type="button" className="text-accent-ink underline" onClick={() => setTipsOpen((o) => !o)}>
                {uiText(tipsOpen ? "rec.tips.less" : "rec.tips.all")}
              </button>
            </p>
            {tipsOpen && tips}
          </div>
        ) : (
          tips
        ))}

      {!compact && <span className="text-caption font-semibold text-ink">{uiText("recorder.readThis")}</span>}
      {(phase === "idle" || phase === "recording" || phase === "done") && (
        <ReadingView
          text={readingScript(language)}
          lang={language}
          dir={isRtl(language) ? "rtl" : "ltr"}
          follower={follower.current}
          live={phase === "recording"}
          label={uiText("recorder.readThis")}
        />
      )}

      {phase === "recording" && scriptDone && (
        <p className="text-caption text-muted" data-script-done="">
          {elapsed < MIN_RECORDING_S
            ? uiText("recorder.tooShort", { min: MIN_RECORDING_S })
            : uiText("calib.voiceEnough", { s: Math.floor(elapsed) })}
        </p>
      )}
      {phase === "recording" && <VoiceMeter reading={reading} />}

      <div className="flex flex-col gap-1">
        <div className="flex items-center justify-between text-caption text-muted">
          <span data-recorder-time="" className="tabular-nums">
            {phase === "recording"
              ? uiText("recorder.remaining", { s: Math.max(0, Math.round(shownElapsed)) })
              : uiText("recorder.elapsed", { s: elapsed.toFixed(1) })}
          </span>
          <span>{uiText("recorder.elapsed", { s: "30–60" })}</span>
        </div>
        <div
          role="progressbar"
          aria-label={uiText("recorder.elapsed", { s: "30–60" })}
          aria-valuemin={0}
          aria-valuemax={MAX_RECORDING_S}
          aria-valuenow={Math.round(elapsed)}
          className="h-1 w-full overflow-hidden rounded-pill bg-surface-3"
        >
          <div
            className="h-full rounded-pill bg-accent"
            style={{ width: `${Math.min(1, elapsed / MAX_RECORDING_S) * 100}%` }}
          />
        </div>
      </div>

      {hasTake && url && (
        <div className="flex flex-col gap-2">
          <RecordingPlayback url={url} prepared={prepared} disabled={phase !== "recorded"} />
          {quality && !tooShort && (
            <RecordingQualityNotice quality={quality} copy={qualityCopy()} onRerecord={recordAgain} />
          )}
          <TextInput
            value={name}
            maxLength={60}
            placeholder={uiText("recorder.name")}
            aria-label={uiText("recorder.name")}
            onChange={(e) => setName(e.currentTarget.value.slice(0, 60))}
          />
        </div>
      )}

      <div className="flex flex-wrap gap-2">
        {phase === "idle" || phase === "done" ? (
          <Button
            data-recorder-start=""
            disabled={!supported || account.busy || mic.busy}
            loading={opening}
            onClick={() => void start()}
          >
            {uiText("recorder.start")}
          </Button>
        ) : phase === "recording" ? (
          <Button data-recorder-stop="" variant="danger" onClick={() => void stop()}>
            {uiText("recorder.stop")}
          </Button>
        ) : (
          <>
            {!poor && (
              <Button
                variant="secondary"
                disabled={phase !== "recorded" && phase !== "analyzing"}
                onClick={recordAgain}
              >
                {uiText("recorder.rerecord")}
              </Button>
            )}
            <Button
              data-recorder-save=""
              variant={poor ? "outline" : "primary"}
              disabled={tooShort || phase !== "recorded"}
              loading={busySaving}
              onClick={() => void save()}
            >
              {uiText(
                phase === "analyzing"
                  ? "recorder.analyzing"
                  : phase === "upload"
                    ? "recorder.uploading"
                    : phase === "clone"
                      ? "recorder.saving"
                      : "recorder.save",
              )}
            </Button>
          </>
        )}
        {phase === "done" && !compact && onDone && (
          <Button variant="secondary" onClick={onDone}>
            {uiText("recorder.close")}
          </Button>
        )}
      </div>

      {hasTake && tooShort && (
        <p className="text-caption text-warning-ink" data-too-short="">
          {uiText("recorder.tooShort", { min: MIN_RECORDING_S })}
        </p>
      )}
      {phase === "done" && <AlertBox variant="success">{uiText("recorder.done")}</AlertBox>}
      <SaveProblems
        error={error}
        stepUp={stepUp}
        verify={(code) => account.verifyMfa(code)}
        onVerified={() => {
          setStepUp(false);
          void save();
        }}
      />
      {!supported && <p className="text-caption text-muted">{uiText("recorder.unsupported")}</p>}
    </div>
  );
}
