// Step 4: the first real translation. The user says a sentence, hears it in
// the other language in their headphones, and sees that the virtual
// microphone carried it too.
import { useEffect, useMemo, useRef, useState } from "react";
import { Check, LoaderCircle } from "lucide-react";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { FlagIcon } from "../../../ui/flags";
import { Button, Card } from "../../../ui/kit";
import { mergeClasses } from "../../../ui/kit/classes";
import { useMeter } from "../../../ui/meter/useMeter";
import { VoiceMeter } from "../../../ui/meter/VoiceMeter";
import type { UseEngineState } from "../../../features/engine/useEngineState";
import type { Sentence } from "../../../features/engine/engineStore";
import { barEngineState, prepSteps, type PrepStep } from "../../../features/engine/readiness";
import { isNoisePoor } from "../../../features/audio";
import { openTermsPage, type TermsAccount } from "../../../features/account";
import { firstTestLimits, nameInSentence, PlayWatch, testOnEngine, testSentence, type TestState } from "./rules";

const RUNNING: readonly TestState[] = ["prep", "speak", "play"];
const STATES: readonly TestState[] = ["ready", "prep", "speak", "play", "heard", "miss", "fail"];
const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);
const EXAMPLE = "Hi, how are you? We can get started.";

function Chip({ label, step, current }: { label: string; step: PrepStep; current: boolean }) {
  return (
    <span
      data-chip={step}
      className={mergeClasses(
        "inline-flex items-center gap-1.5 rounded-pill px-2.5 py-1 text-caption",
        step === "ready"
          ? "bg-accent-soft text-accent-ink"
          : current
            ? "bg-info-soft text-info-ink"
            : "bg-surface-3 text-muted",
      )}
    >
      {step === "ready" ? (
        <Check aria-hidden className="size-3.5" />
      ) : current ? (
        <LoaderCircle aria-hidden className="size-3.5 animate-spin" />
      ) : null}
      {label}
    </span>
  );
}

function Pair({
  said,
  heard,
  own,
  other,
  locale,
}: {
  said: string;
  heard: string;
  own: string;
  other: string;
  locale: string;
}) {
  return (
    <div className="flex flex-col gap-2" data-onb-pair="">
      <div className="flex flex-col gap-0.5">
        <span className="flex items-center gap-1.5 text-caption text-muted">
          <FlagIcon lang={own} size={12} />
          {uiText("onb.test.said")}
        </span>
        <p className="text-body text-ink-2">{said}</p>
      </div>
      <div className="flex flex-col gap-0.5">
        <span className="flex items-center gap-1.5 text-caption text-muted">
          <FlagIcon lang={other} size={12} />
          {uiText("onb.test.in", { lang: nameInSentence(languageName(other), locale) })}
        </span>
        <p className="text-body font-semibold text-ink" data-onb-heard-text="">
          {heard}
        </p>
      </div>
    </div>
  );
}

export function FirstTest({
  engine,
  account,
  own,
  other,
  locale,
  os,
  phones,
  onBack,
  onNext,
  onReinstall,
}: {
  engine: UseEngineState;
  account: TermsAccount;
  own: string;
  other: string;
  locale: string;
  os: string;
  phones: string;
  onBack: () => void;
  onNext: () => void;
  onReinstall: () => void;
}) {
  const q = new URLSearchParams(search());
  const [state, setState] = useState<TestState>(() => {
    const t = q.get("test") as TestState | null;
    return !inShell && t && STATES.includes(t) ? t : "ready";
  });
  const [noSpeech, setNoSpeech] = useState(false);
  const [errorCode, setErrorCode] = useState(() => (!inShell ? (q.get("testerror") ?? "") : ""));
  const [vmic, setVmic] = useState<boolean | null>(() => (!inShell && q.get("testvmic") === "0" ? false : null));
  const [sentence, setSentence] = useState<Sentence | null>(null);
  const since = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;

  const st = engine.state;
  const lane = engine.sessions.out?.state ?? engine.sessions.in?.state ?? null;
  const bar = barEngineState({
    running: st.status === "running",
    passthrough: st.passthrough,
    connected: lane === "ready",
    readiness: engine.readiness,
    voice: engine.voice,
  });

  const stop = () => {
    if (inShell) NativeBridge.firstTestStop().catch(() => {});
  };

  // Leaving a running state, or the step, stops the native test.
  const prev = useRef(state);
  useEffect(() => {
    if (RUNNING.includes(prev.current) && !RUNNING.includes(state)) stop();
    prev.current = state;
  }, [state]);
  useEffect(() => () => stop(), []);

  // An error the engine reported before this start is an earlier run's: it
  // counts only once the engine has reported something else since.
  const staleError = useRef(false);
  if (st.status !== "error") staleError.current = false;

  const start = () => {
    staleError.current = st.status === "error";
    since.current = Date.now();
    setNoSpeech(false);
    setErrorCode("");
    setVmic(null);
    setSentence(null);
    setState("prep");
    if (!inShell) return;
    NativeBridge.firstTestStart().catch((e) => {
      if (stateRef.current !== "prep") return;
      setErrorCode(msg(e));
      setState("fail");
    });
  };

  // The engine moves the test on while it waits for it or for the user.
  useEffect(() => {
    if (!inShell) return;
    const move = testOnEngine(state, { status: st.status, bar, staleError: staleError.current });
    if (!move) return;
    if (move.error) setErrorCode(st.errorCode || "");
    if (move.noSpeech) setNoSpeech(true);
    if (move.to === "speak") NativeBridge.firstTestListening().catch(() => {});
    setState(move.to);
  }, [state, st.status, st.errorCode, bar]);

  // Twenty seconds of preparing is a failure.
  useEffect(() => {
    if (state !== "prep" || !inShell) return;
    const t = setTimeout(() => setState("fail"), firstTestLimits.prepMs);
    return () => clearTimeout(t);
  }, [state]);

  // The first translated sentence said after the start plays.
  useEffect(() => {
    if (state !== "speak") return;
    const s = testSentence(engine.sentences, since.current);
    if (s) {
      setSentence(s);
      setState("play");
    }
  }, [state, engine.sentences]);

  // While playing: the voice's end in the headphones, and the virtual microphone.
  useEffect(() => {
    if (state !== "play" || !inShell) return;
    let alive = true;
    const watch = new PlayWatch(Date.now());
    const t = setInterval(() => {
      NativeBridge.firstTestStatus().then(
        (s) => {
          if (alive && watch.step(s, Date.now())) {
            alive = false;
            setState("heard");
          }
        },
        () => {},
      );
    }, firstTestLimits.statusPollMs);
    const probe = async () => {
      while (alive) {
        try {
          const ok = await NativeBridge.firstTestVmic();
          if (ok) {
            setVmic(true);
            return;
          }
          setVmic((v) => (v === true ? v : false));
        } catch {
          return;
        }
      }
    };
    void probe();
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [state]);

  const steps = prepSteps(engine.readiness, lane === "ready", engine.voice);
  const firstWaiting = (["stt", "mt", "voice"] as const).find((k) => steps[k] !== "ready");
  // A new sample with every engine picture while the user speaks.
  const micSample = useMemo(
    () =>
      state === "speak"
        ? {
            levelDb: st.micDb,
            peakDb: st.micPeakDb,
            clip: st.micClip,
            voice: st.micVoice,
            noisePoor: isNoisePoor(st.micQuality),
          }
        : null,
    [state, st],
  );
  const reading = useMeter(micSample, !!micSample);
  const partial = engine.partials.out?.text ?? "";
  const ownName = nameInSentence(languageName(own), locale);
  const otherName = nameInSentence(languageName(other), locale);
  const said = sentence?.src ?? (inShell ? "" : EXAMPLE);
  const heard = sentence?.dst ?? (inShell ? "" : "Oi, tudo bem? Podemos começar.");

  const phonesState = state === "play" ? "playing" : state === "heard" ? "worked" : "waiting";
  const vmicState =
    state === "play"
      ? vmic === false
        ? "waiting"
        : "receiving"
      : state === "heard" && vmic === true
        ? "worked"
        : "waiting";
  const routeText = {
    playing: "onb.test.playing",
    worked: "onb.test.worked",
    waiting: "onb.test.waiting",
    receiving: "onb.test.receiving",
  } as const;

  const routes = (
    <Card level={2} className="flex flex-col divide-y divide-line" data-onb-routes="">
      <div className="flex items-center gap-2 px-3 py-2" data-route-phones={phonesState}>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-caption font-semibold text-ink">{uiText("onb.test.phones")}</span>
          <span className="truncate text-micro text-muted">{phones || uiText("audio.none")}</span>
        </span>
        <span className={mergeClasses("text-caption", phonesState === "waiting" ? "text-muted" : "text-accent-ink")}>
          {phonesState === "playing" && (
            <span aria-hidden className="me-1 inline-block animate-pulse">
              ∿
            </span>
          )}
          {phonesState === "worked" && <Check aria-hidden className="me-1 inline size-3.5" />}
          {uiText(routeText[phonesState])}
        </span>
      </div>
      <div className="flex items-center gap-2 px-3 py-2" data-route-vmic={vmicState}>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-caption font-semibold text-ink">{uiText("onb.sound.vmic")}</span>
          <span className="truncate text-micro text-muted">{uiText("onb.test.vmicNote")}</span>
        </span>
        <span className={mergeClasses("text-caption", vmicState === "waiting" ? "text-muted" : "text-accent-ink")}>
          {vmicState === "worked" && <Check aria-hidden className="me-1 inline size-3.5" />}
          {uiText(routeText[vmicState])}
        </span>
      </div>
    </Card>
  );

  let body;
  if (state === "ready") {
    body = (
      <>
        <Card level={2} className="flex flex-col gap-3 p-4">
          <p className="text-body text-ink">{uiText("onb.test.speakIn", { lang: ownName, target: otherName })}</p>
          <p className="text-caption text-muted">{uiText("onb.test.example")}</p>
          {noSpeech && (
            <p className="text-caption text-warning-ink" data-onb-no-speech="">
              {uiText("onb.test.noSpeech")}
            </p>
          )}
          <Button size="lg" block data-onb-test-start="" onClick={start}>
            {uiText("onb.test.start")}
          </Button>
        </Card>
        {routes}
        <p className="text-caption text-subtle">{uiText("onb.test.foot")}</p>
      </>
    );
  } else if (state === "prep") {
    body = (
      <Card level={2} className="flex flex-col gap-3 p-4" role="status">
        <p className="text-body font-semibold text-ink">{uiText("onb.test.prep")}</p>
        <div className="flex flex-wrap gap-2">
          {(["stt", "mt", "voice"] as const).map((k) => (
            <Chip key={k} label={uiText(`onb.test.prep.${k}`)} step={steps[k]} current={k === firstWaiting} />
          ))}
        </div>
        <p className="text-caption text-muted">{uiText("onb.test.prep.first")}</p>
      </Card>
    );
  } else if (state === "speak") {
    body = (
      <>
        <Card level={2} className="flex flex-col gap-3 p-4">
          <p className="text-body font-semibold text-ink" role="status">
            {uiText("onb.test.speak")}
          </p>
          <VoiceMeter size="compact" reading={reading} />
          {partial && (
            <div className="flex flex-col gap-0.5">
              <span className="flex items-center gap-1.5 text-caption text-muted">
                <FlagIcon lang={own} size={12} />
                {uiText("onb.test.listening")}
              </span>
              <p className="text-body italic text-ink-2">{partial}</p>
            </div>
          )}
        </Card>
        {routes}
      </>
    );
  } else if (state === "play") {
    body = (
      <>
        <Card level={2} className="p-4">
          <Pair said={said} heard={heard} own={own} other={other} locale={locale} />
        </Card>
        {routes}
      </>
    );
  } else if (state === "heard") {
    body = (
      <>
        <Card level={2} className="flex flex-col gap-3 p-4">
          <Pair said={said} heard={heard} own={own} other={other} locale={locale} />
          <p className="text-body text-ink">{uiText("onb.test.ask")}</p>
          <div className="flex flex-wrap gap-2">
            <Button
              size="sm"
              variant="secondary"
              onClick={() => inShell && NativeBridge.firstTestReplay().catch(() => {})}
            >
              {uiText("onb.test.again")}
            </Button>
            <Button size="sm" variant="ghost" data-onb-miss="" onClick={() => setState("miss")}>
              {uiText("onb.sound.no")}
            </Button>
          </div>
        </Card>
        {routes}
      </>
    );
  } else if (state === "miss") {
    body = (
      <Card level={2} className="flex flex-col gap-3 p-4">
        <p className="text-body font-semibold text-ink">{uiText("onb.test.miss.title")}</p>
        <ol className="flex list-decimal flex-col gap-1.5 ps-5 text-body text-ink-2">
          <li>{uiText("onb.test.miss.1")}</li>
          <li>
            {vmic === false ? (
              <button type="button" className="text-accent-ink underline" onClick={onReinstall}>
                {uiText("onb.test.reinstall")}
              </button>
            ) : (
              <>
                {uiText("onb.test.miss.2", { os })}
                <span className="block text-caption text-muted">
                  {uiText("onb.test.miss.now", { name: phones || uiText("audio.none") })}
                </span>
                {os !== "Linux" && (
                  <Button size="sm" variant="ghost" onClick={() => NativeBridge.openSoundSettings().catch(() => {})}>
                    {uiText("audio.system.open", { os })}
                  </Button>
                )}
              </>
            )}
          </li>
          <li>{uiText("onb.test.miss.3")}</li>
        </ol>
        <Button variant="outline" onClick={start}>
          {uiText("onb.test.retest")}
        </Button>
      </Card>
    );
  } else {
    const legal = errorCode === "legal_required";
    body = (
      <Card level={2} className="flex flex-col gap-3 p-4" data-onb-fail={errorCode || "connect"}>
        <p className="text-body font-semibold text-ink" role="alert">
          {uiText(legal ? "legal.notice.title" : "onb.test.fail.title")}
        </p>
        <p className="text-caption text-muted">{uiText(legal ? "legal.notice.detail" : "onb.test.fail.detail")}</p>
        <div className="flex flex-wrap gap-2">
          {legal && <Button onClick={() => void openTermsPage(account)}>{uiText("legal.notice.open")}</Button>}
          <Button variant="outline" data-onb-retry="" onClick={start}>
            {uiText("onb.test.retry")}
          </Button>
        </div>
      </Card>
    );
  }

  return (
    <div className="flex min-h-full flex-col gap-3" data-onb-step="test" data-test={state}>
      {body}
      <div className="mt-auto flex items-center justify-between gap-2 pt-1">
        <Button
          variant="ghost"
          onClick={() => {
            stop();
            onBack();
          }}
        >
          {uiText("onb.back")}
        </Button>
        {state === "heard" ? (
          <Button data-onb-test-yes="" onClick={onNext}>
            {uiText("onb.test.yes")}
          </Button>
        ) : (
          <Button variant="ghost" data-onb-test-skip="" onClick={onNext}>
            {uiText("onb.test.skip")}
          </Button>
        )}
      </div>
    </div>
  );
}
