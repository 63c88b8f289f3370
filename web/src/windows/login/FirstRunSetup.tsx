// The first-run setup: five steps that set the two languages, check the
// microphone, the headphones and the virtual microphone, choose or record the
// voice the call hears, run a first real translation, and show how to use the
// virtual microphone on a call. The user may skip it all.
import type { TextKey } from "../../platform/i18n/texts";
import { Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { guessPlatform, platformLabel, uiText } from "../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../platform/bridge";
import { useDeviceChanges } from "../../platform/deviceChanges";
import type { Settings } from "../../platform/types";
import type { Account } from "../../features/account/useBackend";
import { Btn } from "../../features/account/views/ui";
import type { SettingsChange } from "../../features/settings";
import {
  DEMO_DEVICES,
  devicesInUse,
  readDeviceList,
  useVirtualAudioStatus,
  type DeviceList,
} from "../../features/audio";
import { VMIC_NAME } from "../../features/audio/rules/vmic";
import { LanguageSheet } from "../../features/language";
import type { PreviewTab } from "../../features/voice";
import { useEngineState } from "../../features/engine/useEngineState";
import { lazyView } from "../../ui/lazyView";
import { Dialog } from "../../ui/kit";
import { LanguageStep } from "./setup/LanguageStep";
import { ownLanguage, otherLanguage } from "./setup/rules";

// The steps after the first (the voice recorder and the calibration among
// them) are not part of the window's first load: they load while the user is
// on the first step, so each shows at once when its turn comes.
const SoundStep = lazyView(() => import("./setup/SoundStep").then((m) => m.SoundStep));
const FirstRunVoiceStep = lazyView(() => import("../../features/voice/FirstRunVoice").then((m) => m.FirstRunVoiceStep));
const VoiceCalibration = lazyView(() =>
  import("../../features/calibration/VoiceCalibration").then((m) => m.VoiceCalibration),
);
const FirstTest = lazyView(() => import("./setup/FirstTest").then((m) => m.FirstTest));
const CallStep = lazyView(() => import("./setup/CallStep").then((m) => m.CallStep));
const laterSteps = [SoundStep, FirstRunVoiceStep, VoiceCalibration, FirstTest, CallStep];

const TOTAL = 5;
const STEPS: Record<number, { title: TextKey; lede?: TextKey }> = {
  1: { title: "onb.lang.title", lede: "onb.lang.lede" },
  2: { title: "onb.sound.title", lede: "onb.sound.lede" },
  3: { title: "onb.voice.title", lede: "onb.voice.lede" },
  4: { title: "onb.test.title" },
  5: { title: "onb.call.title" },
};
const search = () => (typeof location === "undefined" ? "" : location.search);

function SkipDialog({ onStay, onSkip }: { onStay: () => void; onSkip: () => void }) {
  const stay = useRef<HTMLButtonElement>(null);
  // The confirmation takes the focus once, in the same task that shows it: a
  // key pressed right behind the one that opened it goes to the confirmation,
  // and the set-up rendering again (its device and microphone polls) never
  // pulls the focus back from where the user moved it.
  useLayoutEffect(() => {
    stay.current?.focus();
  }, []);
  // Escape and a click beside it keep setting up.
  return (
    <Dialog
      open
      onClose={onStay}
      role="alertdialog"
      size="sm"
      closeButton={false}
      title={uiText("onb.skip.title")}
      description={uiText("onb.skip.detail")}
    >
      <div className="flex flex-col gap-2">
        <Btn ref={stay} variant="primary" full onClick={onStay}>
          {uiText("onb.skip.continue")}
        </Btn>
        <Btn full onClick={onSkip}>
          {uiText("onb.skip")}
        </Btn>
      </div>
    </Dialog>
  );
}

/** The device list, read at once and on every device change while the setup shows. */
function useDevices(): DeviceList | null {
  const [list, setList] = useState<DeviceList | null>(() => {
    if (inShell) return null;
    const demo = { ...DEMO_DEVICES };
    if (new URLSearchParams(search()).get("sound") === "speaker") demo.systemPhones = "Speakers (Built-in Audio)";
    return demo;
  });
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const read = useCallback(
    () =>
      void NativeBridge.listDevices().then(
        (v) => alive.current && setList(readDeviceList(v)),
        () => {},
      ),
    [],
  );
  useDeviceChanges(read, inShell);
  return list;
}

export interface SetupLocale {
  /** The system's language code. */
  lang: string;
  locale: string;
  systemLocale: string;
  manual: boolean;
}

export function FirstRunSetup(props: {
  account: Account;
  settings: Settings;
  update: (c: SettingsChange) => void;
  sys: SetupLocale;
  startStep: number;
  onDone: () => void;
  onSkip: () => void;
}) {
  const { account, settings, update, sys } = props;
  const q = new URLSearchParams(search());
  const [step, setStepRaw] = useState(props.startStep);
  const [askSkip, setAskSkip] = useState(() => !inShell && q.has("skip"));
  const [calibrating, setCalibrating] = useState(() => !inShell && q.has("calib"));
  const [justRecorded, setJustRecorded] = useState(false);
  const [picking, setPicking] = useState<"mine" | "target" | null>(null);
  const [confirmOut, setConfirmOut] = useState(false);
  const engine = useEngineState();
  const devices = useDevices();
  const vmicStatus = useVirtualAudioStatus();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    for (const step of laterSteps) void step.preload();
  }, []);

  const os = platformLabel(guessPlatform());
  const own = ownLanguage(settings.myLang, sys.lang);
  const other = otherLanguage(settings.targetLang, own);
  const { mic, phones } = devicesInUse(devices, null);
  const linux = os === "Linux";
  const vmicReady: boolean | null = !inShell
    ? q.get("sound") !== "nodriver"
    : vmicStatus.status
      ? vmicStatus.status.micReady
      : null;
  const vmicName = vmicStatus.status?.micLabel || VMIC_NAME;
  // On Linux a missing virtual microphone never holds the user back, but the
  // step waits for the first status; elsewhere a missing one blocks it.
  const blocked = step === 2 && inShell && (linux ? vmicStatus.status === null : vmicReady !== true);

  const setStep = (n: number) => {
    setPicking(null);
    setStepRaw(Math.min(TOTAL, Math.max(1, n)));
  };
  // A new step or the calibration takes the focus to its heading (not the first one:
  // the window opens with nothing focused, so Tab starts at "Skip").
  const firstFocus = useRef(true);
  useEffect(() => {
    if (firstFocus.current) {
      firstFocus.current = false;
      return;
    }
    heading.current?.focus({ preventScroll: true });
  }, [step, calibrating]);

  const s = STEPS[step] ?? STEPS[1]!;
  const title: TextKey = calibrating ? "calib.title" : s.title;

  let content;
  if (picking) {
    const mine = picking === "mine";
    content = (
      <LanguageSheet
        backLabel={uiText("onb.back")}
        onBack={() => setPicking(null)}
        title={uiText(mine ? "onb.lang.mine" : "onb.lang.target")}
        value={mine ? own : other}
        exclude={mine ? null : own}
        onPick={(code) => {
          if (mine) update(code === other ? { myLang: code, targetLang: own } : { myLang: code });
          else update({ targetLang: code });
          setPicking(null);
        }}
      />
    );
  } else if (step === 1) {
    content = (
      <LanguageStep
        own={own}
        other={other}
        locale={sys.locale}
        systemLocale={sys.systemLocale}
        manualLocale={sys.manual && typeof settings.uiLocale === "string" ? settings.uiLocale : ""}
        update={update}
        onPick={setPicking}
      />
    );
  } else if (step === 2) {
    content = (
      <SoundStep
        os={os}
        mic={mic}
        phones={phones}
        vmic={vmicReady}
        vmicLoaded={vmicStatus.status}
        onVmicChanged={vmicStatus.refresh}
      />
    );
  } else if (step === 3) {
    content = calibrating ? (
      <VoiceCalibration
        account={account}
        lang={own}
        onDone={() => {
          setCalibrating(false);
          setJustRecorded(true);
          account.setVoiceChoice("own");
        }}
        onCancel={() => setCalibrating(false)}
      />
    ) : (
      <FirstRunVoiceStep
        account={account}
        lang={own}
        onRecord={() => setCalibrating(true)}
        justRecorded={justRecorded}
        previewTab={inShell ? null : (q.get("voice") as PreviewTab | null)}
      />
    );
  } else if (step === 4) {
    content = (
      <FirstTest
        engine={engine}
        account={account}
        own={own}
        other={other}
        locale={sys.locale}
        os={os}
        phones={phones}
        onBack={() => setStep(3)}
        onNext={() => setStep(5)}
        onReinstall={() => inShell && NativeBridge.openSettings().catch(() => {})}
      />
    );
  } else {
    content = (
      <CallStep
        vmicName={vmicName}
        phones={phones}
        own={own}
        other={other}
        name={account.user?.name ?? ""}
        email={account.user?.email ?? ""}
      />
    );
  }

  const frameButtons = !calibrating && !picking && step !== 4;

  return (
    <div className="relative flex h-full flex-col gap-3 px-8 pb-5 pt-1" data-setup data-step={step}>
      <div className="flex justify-end">
        <button
          type="button"
          data-no-drag
          data-onb-skip=""
          className="cursor-default text-caption text-muted hover:text-ink"
          onClick={() => setAskSkip(true)}
        >
          {uiText("onb.skip")}
        </button>
      </div>
      <div
        className="flex items-center gap-1.5"
        role="img"
        aria-label={uiText("onb.stepOf", { n: step, total: TOTAL })}
      >
        {Array.from({ length: TOTAL }, (_, i) => i + 1).map((n) => (
          <span
            key={n}
            className={
              n === step
                ? "h-1.5 w-6 rounded-pill bg-ink"
                : n < step
                  ? "size-1.5 rounded-pill bg-muted"
                  : "size-1.5 rounded-pill bg-line-strong"
            }
          />
        ))}
      </div>
      <header className="flex flex-col gap-1">
        <h1 ref={heading} tabIndex={-1} className="font-head text-h1 outline-none focus-visible:shadow-none">
          {uiText(title)}
        </h1>
        {!calibrating && s.lede && <p className="text-body text-muted">{uiText(s.lede, { os })}</p>}
      </header>
      <div className="-mx-2 min-h-0 flex-1 overflow-y-auto px-2 py-1" data-step-content>
        <Suspense fallback={null}>{content}</Suspense>
      </div>
      {frameButtons && (
        <div className="flex items-center justify-between gap-2">
          <Btn
            variant="ghost"
            data-onb-back=""
            disabled={step === 1}
            className={step === 1 ? "invisible" : ""}
            onClick={() => setStep(step - 1)}
          >
            {uiText("onb.back")}
          </Btn>
          {step < TOTAL ? (
            <Btn variant="primary" data-onb-next="" disabled={blocked} onClick={() => setStep(step + 1)}>
              {uiText("onb.next")}
            </Btn>
          ) : (
            <Btn variant="primary" data-onb-done="" onClick={props.onDone}>
              {uiText("onb.call.open")}
            </Btn>
          )}
        </div>
      )}
      {account.user && (
        <div className="flex items-center justify-center gap-2 text-caption text-muted" data-onb-account="">
          {confirmOut ? (
            <>
              <span>{uiText("account.signOut.confirm")}</span>
              <Btn
                variant="danger"
                className="h-7 px-2"
                disabled={account.busy}
                onClick={() => void account.signOut().catch(() => {})}
              >
                {uiText("account.signOut.btn")}
              </Btn>
              <Btn variant="ghost" className="h-7 px-2" onClick={() => setConfirmOut(false)}>
                {uiText("account.signOut.cancel")}
              </Btn>
            </>
          ) : (
            <>
              <span className="truncate">{uiText("account.signedInAs", { email: account.user.email })}</span>
              <span aria-hidden>·</span>
              <button type="button" className="cursor-default hover:text-ink" onClick={() => setConfirmOut(true)}>
                {uiText("account.signOut")}
              </button>
            </>
          )}
        </div>
      )}
      {askSkip && <SkipDialog onStay={() => setAskSkip(false)} onSkip={props.onSkip} />}
    </div>
  );
}
