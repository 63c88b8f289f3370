// Creating the user's voice by reading sentences aloud: each sentence is a
// take the native recorder judges; the user listens, reads again or goes on
// until there is enough good speech, then the web application cleans the
// joined recording and clones the voice from it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AlertBox, Button, TextInput } from "../../ui/kit";
import { mergeClasses } from "../../ui/kit/classes";
import { currentLocale, uiText } from "../../platform/i18n/locale";
import { inShell, NativeBridge, wavFile } from "../../platform/bridge";
import { NativeEvents } from "../../platform/events";
import type { CalibTake } from "../../platform/types";
import type { PreparedVoice, Voice, VoiceChoice, VoiceSample } from "../../platform/backend/records";
import { useMeter } from "../../ui/meter/useMeter";
import { VoiceMeter } from "../../ui/meter/VoiceMeter";
import type { MeterSample } from "../../ui/meter/meterModel";
import { RecordingQualityNotice, TakeResult, TipsCard, takeCopy } from "../../ui/meter/TakeResult";
import { secondsText } from "../../ui/meter/seconds";
import { STEP_UP_REQUIRED } from "../account";
import { statusSample } from "../audio";
import {
  defaultVoiceName,
  isRtl,
  qualityCopy,
  readServerQuality,
  RecordingLanguageRow,
  RecordingLanguageSheet,
  recordingLanguage,
  RecordingPlayback,
  SaveProblems,
  usePendingRecording,
  type SampleQuality,
} from "../recorder";
import { calibrationScript, extraSentences, type ScriptItem } from "./script";
import {
  calibLimits,
  goodSpeech,
  missingSeconds,
  nextMove,
  previewStatus,
  previewTake,
  previewWav,
  TakeWatch,
} from "./rules";

export type CalibStage = "intro" | "recording" | "analyzing" | "review" | "saving" | "done";

export interface CalibrationAccount {
  prepareVoice: (s: VoiceSample) => Promise<PreparedVoice | null>;
  discardRecording: (id: string) => Promise<void>;
  cloneVoice: (s: VoiceSample, onStage?: (s: "upload" | "clone") => void) => Promise<Voice>;
  enrollSpeaker: (s: VoiceSample & { device: string }) => Promise<"ok" | "too_little_voice" | "unavailable">;
  setVoiceChoice: (c: VoiceChoice) => void;
  verifyMfa: (code: string) => Promise<void>;
  busy: boolean;
}

type Result = { device: string; durationS: number; speechS: number };

const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);
const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));
const PREVIEW_DEVICE = "MacBook Pro Microphone";

export function VoiceCalibration({
  account,
  lang,
  onDone,
  onCancel,
}: {
  account: CalibrationAccount;
  lang: string;
  onDone: () => void;
  onCancel?: () => void;
}) {
  const [language, setLanguage] = useState(() => recordingLanguage(lang));
  const [stage, setStage] = useState<CalibStage>("intro");
  const [sub, setSub] = useState<"listening" | "judged">("listening");
  const [script, setScript] = useState<ScriptItem[]>(() => calibrationScript(recordingLanguage(lang)));
  const [index, setIndex] = useState(0);
  const [takes, setTakes] = useState<Record<number, CalibTake>>({});
  const [sample, setSample] = useState<MeterSample | null>(null);
  const [voiceNow, setVoiceNow] = useState(false);
  const [heard, setHeard] = useState("");
  const [device, setDevice] = useState("");
  const [engineRunning, setEngineRunning] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [prepared, setPrepared] = useState<PreparedVoice | null>(null);
  const [quality, setQuality] = useState<SampleQuality | null>(null);
  const [name, setName] = useState("");
  const [recognize, setRecognize] = useState(false);
  const [stepUp, setStepUp] = useState(false);
  const [error, setError] = useState("");
  const [enrolled, setEnrolled] = useState<"ok" | "error" | null>(null);
  const [playing, setPlaying] = useState(false);
  const [starting, setStarting] = useState(false);
  const [picking, setPicking] = useState(false);

  const alive = useRef(true);
  const session = useRef(false); // a native calibration is open
  const ending = useRef(false);
  const pending = usePendingRecording(account);
  const watch = useRef(new TakeWatch());
  const takeStarted = useRef(0);
  const urlRef = useRef<string | null>(null);
  // What handlers read between renders.
  const now = useRef({ stage, sub, index, script, takes, language, file, result, prepared, name, recognize, device });
  now.current = { stage, sub, index, script, takes, language, file, result, prepared, name, recognize, device };
  const takeKind = new URLSearchParams(search()).get("take");

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (inShell && session.current) NativeBridge.calibCancel().catch(() => {});
      session.current = false;
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    };
  }, []);

  const fail = () => {
    if (!alive.current) return;
    setError(uiText("calib.error"));
  };

  const begin = useCallback((idx: number) => {
    watch.current = new TakeWatch();
    setHeard("");
    setSample(null);
    setVoiceNow(false);
    setIndex(idx);
    setSub("listening");
    takeStarted.current = performance.now();
    if (inShell) NativeBridge.calibBegin(idx).catch(fail);
  }, []);

  const end = async (forced: boolean): Promise<void> => {
    const { sub: s, index: idx } = now.current;
    if (s !== "listening" || ending.current) return;
    ending.current = true;
    try {
      const take = inShell ? await NativeBridge.calibEnd(idx, forced) : previewTake(idx, takeKind);
      if (!alive.current) return;
      const takes = { ...now.current.takes, [idx]: take };
      now.current.takes = takes;
      now.current.sub = "judged";
      setTakes(takes);
      setSub("judged");
      setSample(null);
      if (goodSpeech(takes) >= calibLimits.enoughGoodS) void finish();
    } catch {
      fail();
    } finally {
      ending.current = false;
    }
  };

  const start = async () => {
    if (starting) return;
    setError("");
    setResult(null);
    setPrepared(null);
    setQuality(null);
    setHeard("");
    setTakes({});
    setEnrolled(null);
    setStepUp(false);
    const s = calibrationScript(now.current.language);
    setScript(s);
    now.current.script = s;
    now.current.takes = {};
    pending.discard();
    setStarting(true);
    try {
      if (inShell) {
        const r = await NativeBridge.calibStart(false);
        session.current = true;
        setEngineRunning(r?.engineRunning === true);
        setDevice(r?.device ?? "");
      } else {
        setEngineRunning(false);
        setDevice(PREVIEW_DEVICE);
      }
      if (!alive.current) return;
      setStage("recording");
      begin(0);
    } catch {
      fail();
    } finally {
      if (alive.current) setStarting(false);
    }
  };

  const go = (idx: number) => {
    const { script: s, sub: cur, index: at, takes: t } = now.current;
    if (idx < 0 || idx >= s.length || starting) return;
    if (cur === "listening" && inShell) NativeBridge.calibDrop(at).catch(() => {});
    if (t[idx]) {
      setIndex(idx);
      setSub("judged");
      setSample(null);
    } else begin(idx);
  };

  const finish = async () => {
    if (now.current.stage !== "recording") return;
    if (now.current.sub === "listening") await end(true);
    now.current.stage = "analyzing";
    setStage("analyzing");
    try {
      let r: Result;
      let bytes: Uint8Array;
      if (inShell) {
        const stop = await NativeBridge.calibStop();
        session.current = false;
        r = { device: stop.device, durationS: stop.durationS, speechS: stop.speechS };
        bytes = await NativeBridge.calibWav();
      } else {
        const good = goodSpeech(now.current.takes);
        r = { device: PREVIEW_DEVICE, durationS: Math.max(1, good * 1.4), speechS: good };
        bytes = previewWav(good);
      }
      const f = wavFile(bytes, "voice.wav");
      let prep: PreparedVoice | null = null;
      if (r.durationS >= calibLimits.minGoodS) {
        prep = await account
          .prepareVoice({ blob: f, language: now.current.language, durationS: r.durationS })
          .catch(() => null);
      }
      if (!alive.current) {
        pending.drop(prep?.recordingId);
        return;
      }
      pending.keep(prep?.recordingId ?? null);
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      urlRef.current = URL.createObjectURL(f);
      setFile(f);
      setUrl(urlRef.current);
      setResult(r);
      setPrepared(prep);
      setQuality(readServerQuality(prep?.quality));
      setStage("review");
    } catch {
      if (inShell) NativeBridge.calibCancel().catch(() => {});
      session.current = false;
      fail();
      if (alive.current) setStage("intro");
    }
  };

  const next = () => {
    const { sub: s, index: idx, script: sc, takes: t, language: l } = now.current;
    const move = nextMove({ listening: s === "listening", index: idx, length: sc.length, good: goodSpeech(t) });
    if (move.kind === "end") void end(true);
    else if (move.kind === "go") go(move.idx);
    else if (move.kind === "finish") void finish();
    else {
      const more = extraSentences(l, calibLimits.extraCount, sc);
      if (more.length === 0) {
        void finish();
        return;
      }
      const grown = [...sc, ...more];
      now.current.script = grown;
      setScript(grown);
      begin(sc.length);
    }
  };

  const redo = () => {
    const { index: idx } = now.current;
    if (inShell) NativeBridge.calibDrop(idx).catch(() => {});
    const t = { ...now.current.takes };
    delete t[idx];
    now.current.takes = t;
    setTakes(t);
    begin(idx);
  };

  const play = async () => {
    if (playing) return;
    setPlaying(true);
    try {
      if (inShell) await NativeBridge.calibPlay(now.current.index);
      else await sleep(1500);
    } catch {
      fail();
    }
    if (alive.current) setPlaying(false);
  };

  const cancel = () => {
    if (inShell) NativeBridge.calibCancel().catch(() => {});
    session.current = false;
    pending.discard();
    setStage("intro");
    onCancel?.();
  };

  const save = async () => {
    const { stage: st, file: f, result: r, name: n, language: l, prepared: p, recognize: rec, device: d } = now.current;
    if ((st !== "review" && st !== "saving") || !f || !r || r.durationS < calibLimits.minGoodS) return;
    setError("");
    setStage("saving");
    try {
      await account.cloneVoice({
        blob: f,
        name: n.trim() || defaultVoiceName(),
        language: l,
        durationS: r.durationS,
        recordingId: p?.recordingId,
      });
      pending.saved();
      account.setVoiceChoice("own");
      if (!alive.current) return;
      setStepUp(false);
      setStage("done");
      if (rec && d) {
        const answer = await account
          .enrollSpeaker({ blob: f, device: d, durationS: r.durationS, source: "desktop_calibration" })
          .catch(() => "unavailable" as const);
        if (alive.current) setEnrolled(answer === "ok" ? "ok" : "error");
      }
    } catch (e) {
      if (!alive.current) return;
      if (msg(e) === STEP_UP_REQUIRED) setStepUp(true);
      else setError(msg(e));
      setStage("review");
    }
  };

  // The take's watch: the recorder's status every 100 ms while a sentence is read.
  const listening = stage === "recording" && sub === "listening";
  useEffect(() => {
    if (!listening) return;
    let alive = true;
    const t = setInterval(() => {
      const apply = (s: { voice: boolean; elapsedS: number; recording: boolean }, meter: MeterSample) => {
        if (!alive) return;
        setSample(meter);
        setVoiceNow(s.voice);
        if (!s.recording) {
          alive = false;
          if (inShell) NativeBridge.calibCancel().catch(() => {});
          session.current = false;
          setError(uiText("calib.error"));
          setStage("intro");
          return;
        }
        const verdict = watch.current.tick(s.voice, s.elapsedS);
        if (verdict) void end(verdict === "forced");
      };
      if (!inShell) {
        const p = previewStatus(performance.now() - takeStarted.current);
        apply({ ...p, recording: true }, { levelDb: p.levelDb, peakDb: p.peakDb, voice: p.voice });
        return;
      }
      NativeBridge.calibStatus().then(
        (s) =>
          apply({ voice: s.voice === true, elapsedS: s.elapsedS, recording: s.recording !== false }, statusSample(s)),
        () => {},
      );
    }, calibLimits.pollMs);
    return () => {
      alive = false;
      clearInterval(t);
    };
    // end reads refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listening, index]);

  // What the translation heard of the sentence, when it was already running.
  useEffect(() => {
    if (stage !== "recording" || !engineRunning || !inShell) return;
    let off: (() => void) | null = null;
    let gone = false;
    void NativeEvents.onEvent((e) => {
      if (e.direction !== "out") return;
      const ev = e.event;
      if (ev.type === "partial" && ev.text) setHeard(ev.text);
      else if (ev.type === "sentence" && ev.src) setHeard(ev.src);
    }).then((u) => (gone ? u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, [stage, engineRunning]);

  // Keys while recording: Enter next, ArrowLeft back, R again and Space listen once judged.
  // Listening from the commit on (a layout effect): a key pressed as soon as the
  // sentence shows, before a passive effect would have run, is not lost.
  useLayoutEffect(() => {
    if (stage !== "recording") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.ctrlKey || e.metaKey || e.repeat) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      const judged = now.current.sub === "judged";
      if (e.key === "Enter") {
        e.preventDefault();
        next();
      } else if (e.key === "ArrowLeft") {
        e.preventDefault();
        go(now.current.index - 1);
      } else if ((e.key === "r" || e.key === "R") && judged) {
        e.preventDefault();
        redo();
      } else if (e.key === " " && judged) {
        e.preventDefault();
        void play();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const reading = useMeter(sample, listening && !!sample);
  const good = goodSpeech(takes);
  const take = takes[index];
  const item = script[index];
  const short = !result || result.durationS < calibLimits.minGoodS;

  if (picking) {
    return (
      <RecordingLanguageSheet
        backLabel={uiText("calib.title")}
        language={language}
        onBack={() => setPicking(false)}
        onPick={(l) => {
          setLanguage(l);
          setScript(calibrationScript(l));
          setPicking(false);
        }}
      />
    );
  }

  if (stage === "intro") {
    return (
      <div data-calibration="intro" className="flex flex-col gap-3">
        <p className="text-body text-muted">{uiText("calib.intro")}</p>
        <RecordingLanguageRow language={language} onOpen={() => setPicking(true)} width={220} />
        <TipsCard
          title={uiText("recorder.tips.title")}
          tips={[uiText("recorder.tip.quiet"), uiText("recorder.tip.distance"), uiText("recorder.tip.normal")]}
        />
        {error && (
          <p role="alert" className="text-caption text-danger">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          {onCancel && (
            <Button variant="ghost" onClick={cancel}>
              {uiText("calib.cancel")}
            </Button>
          )}
          <Button
            size="lg"
            data-calib-start=""
            disabled={account.busy || starting}
            loading={starting}
            onClick={() => void start()}
          >
            {uiText("calib.start")}
          </Button>
        </div>
      </div>
    );
  }

  if (stage === "recording" && item) {
    const dir = isRtl(language) ? "rtl" : "ltr";
    const showMeter = sub === "listening" || !take;
    const tc = { ...takeCopy(), playKey: uiText("key.space"), redoKey: "R" };
    return (
      <div data-calibration="recording" data-sub={sub} data-index={index} className="flex flex-col gap-3">
        <div className="flex items-center gap-2 text-caption text-muted">
          <span data-calib-progress="">{uiText("calib.progress", { n: index + 1, total: script.length })}</span>
          <span className="ms-auto flex items-center gap-1.5" data-good-speech={Math.round(good)}>
            {sub === "listening" && <span aria-hidden className="size-2 animate-pulse rounded-full bg-danger" />}
            {good >= calibLimits.minGoodS
              ? uiText("calib.voiceEnough", { s: Math.round(good) })
              : uiText("calib.voiceSoFar", { s: Math.round(good), min: calibLimits.minGoodS })}
          </span>
        </div>
        <div
          className="flex flex-wrap gap-1"
          role="group"
          aria-label={uiText("calib.progress", { n: index + 1, total: script.length })}
        >
          {script.map((_, i) => {
            const t = takes[i];
            const key = t ? (t.verdict === "good" ? "calib.dot.good" : "calib.dot.bad") : "calib.dot.todo";
            return (
              <button
                key={i}
                type="button"
                data-calib-dot={t ? t.verdict : "todo"}
                aria-label={uiText(key, { n: i + 1 })}
                aria-current={i === index ? "step" : undefined}
                onClick={() => go(i)}
                className={mergeClasses(
                  "size-2.5 cursor-default rounded-full",
                  t ? (t.verdict === "good" ? "bg-accent" : "bg-warning") : "bg-line-strong",
                  i === index && "outline-2 outline-offset-1 outline-ink",
                )}
              />
            );
          })}
        </div>
        <div className="flex flex-col gap-2 rounded-md bg-surface-2 p-4" data-calib-card={item.kind}>
          <span className="self-start rounded-pill bg-surface-3 px-2 py-0.5 text-micro font-semibold uppercase text-muted">
            {uiText(`calib.kind.${item.kind}`)}
          </span>
          <p lang={language} dir={dir} className="font-head text-h2 text-ink" data-calib-sentence="">
            {item.text}
          </p>
          <p className="text-caption text-muted" aria-live="polite">
            {sub === "listening"
              ? engineRunning && heard
                ? uiText("calib.heard", { text: heard })
                : uiText(voiceNow ? "calib.listening" : "calib.speak")
              : heard}
          </p>
        </div>
        {showMeter ? (
          <VoiceMeter reading={reading} />
        ) : (
          <TakeResult
            verdict={take!.verdict}
            blocksDb={take!.blocksDb}
            length={secondsText(take!.durationS, currentLocale())}
            copy={tc}
            playing={playing}
            onPlay={() => void play()}
            onRedo={redo}
          />
        )}
        <p className="text-caption text-subtle">
          {uiText(sub === "listening" ? "calib.offline" : "calib.offline.idle")}
        </p>
        {index >= script.length - 3 && good < calibLimits.minGoodS && (
          <p className="text-caption text-warning-ink" data-calib-short="">
            {uiText("calib.tooShort", { s: missingSeconds(good) })}
          </p>
        )}
        {error && (
          <p role="alert" className="text-caption text-danger">
            {error}
          </p>
        )}
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="ghost" data-calib-cancel="" onClick={cancel}>
            {uiText("calib.cancel")}
          </Button>
          <Button variant="secondary" disabled={index === 0} onClick={() => go(index - 1)}>
            {uiText("calib.prev")}
          </Button>
          <span className="flex-1" />
          <Button variant="secondary" data-calib-finish="" disabled={good < 1} onClick={() => void finish()}>
            {uiText("calib.finish")}
          </Button>
          <Button
            data-calib-next=""
            variant={take?.verdict === "good" && sub === "judged" ? "primary" : "secondary"}
            onClick={next}
          >
            {uiText("calib.next")}
          </Button>
        </div>
      </div>
    );
  }

  if (stage === "analyzing") {
    return (
      <div data-calibration="analyzing" className="flex items-center gap-2 py-6 text-body text-muted" role="status">
        {uiText("recorder.analyzing")}
      </div>
    );
  }

  // review, saving, done
  return (
    <div data-calibration={stage} data-duration={result?.durationS} className="flex flex-col gap-3">
      {result && (
        <p className="text-caption text-muted">
          {result.device} · {secondsText(result.speechS)}
        </p>
      )}
      {url && (
        <>
          <RecordingPlayback url={url} prepared={prepared} disabled={stage === "saving"} />
        </>
      )}
      {!short && quality && (
        <RecordingQualityNotice quality={quality} copy={qualityCopy()} onRerecord={() => void start()} />
      )}
      {stage !== "done" && (
        <>
          <TextInput
            value={name}
            maxLength={60}
            disabled={short}
            placeholder={uiText("recorder.name")}
            aria-label={uiText("recorder.name")}
            onChange={(e) => setName(e.currentTarget.value.slice(0, 60))}
          />
          {!short && (
            <label className="flex items-start gap-2 text-caption text-ink">
              <input
                type="checkbox"
                checked={recognize}
                onChange={(e) => setRecognize(e.currentTarget.checked)}
                className="mt-0.5"
              />
              <span className="flex flex-col gap-0.5">
                <span>{uiText("calib.recognize")}</span>
                <span className="text-muted">{uiText("micEnroll.consent")}</span>
              </span>
            </label>
          )}
        </>
      )}
      {short && (
        <p className="text-caption text-warning-ink" data-too-short="">
          {uiText("recorder.tooShort", { min: calibLimits.minGoodS })}
        </p>
      )}
      <SaveProblems
        error={error}
        stepUp={stepUp}
        verify={(code) => account.verifyMfa(code)}
        onVerified={() => {
          setStepUp(false);
          void save();
        }}
      />
      {stage === "done" ? (
        <>
          <AlertBox variant="success">{uiText("calib.done")}</AlertBox>
          {enrolled && (
            <p className={enrolled === "ok" ? "text-caption text-accent-ink" : "text-caption text-warning-ink"}>
              {uiText(enrolled === "ok" ? "micEnroll.done" : "micEnroll.error")}
            </p>
          )}
          <div className="flex justify-end">
            <Button data-calib-close="" onClick={onDone}>
              {uiText("recorder.close")}
            </Button>
          </div>
        </>
      ) : (
        <div className="flex justify-end gap-2">
          <Button variant="secondary" data-calib-redo="" disabled={stage === "saving"} onClick={() => void start()}>
            {uiText("calib.redo")}
          </Button>
          <Button
            data-calib-save=""
            disabled={short || stage === "saving"}
            loading={stage === "saving"}
            onClick={() => void save()}
          >
            {uiText(stage === "saving" ? "recorder.saving" : "recorder.save")}
          </Button>
        </div>
      )}
    </div>
  );
}
