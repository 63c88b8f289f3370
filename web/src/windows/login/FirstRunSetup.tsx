// The first-run setup: five steps that set the two languages, check the
// microphone, the headphones and the virtual microphone, choose or record the
// voice the call hears, run a first real translation, and show how to use the
// virtual microphone on a call. The user may skip it all. This view holds
// where the user is; the steps draw in ./setup.
import { Suspense, useEffect, useRef, useState } from "react";
import { guessPlatform, platformLabel, uiText } from "../../platform/i18n/locale";
import { inShell } from "../../platform/bridge";
import type { Settings } from "../../platform/types";
import type { Account } from "../../features/account";
import type { SettingsChange } from "../../features/settings";
import { devicesInUse, useVirtualAudioStatus, VMIC_NAME } from "../../features/audio";
import { useEngineState } from "../../features/engine";
import {
  clampStep,
  otherLanguage,
  ownLanguage,
  SETUP_STEPS,
  soundStepBlocked,
  stepLede,
  virtualMicReady,
} from "./setup/rules";
import { AccountLine, StepButtons, StepDots } from "./setup/SetupFrame";
import { SkipDialog } from "./setup/SkipDialog";
import { laterSteps, StepContent, type SetupLocale } from "./setup/StepContent";
import { useSetupDevices } from "./setup/useSetupDevices";

export type { SetupLocale } from "./setup/StepContent";

const search = () => (typeof location === "undefined" ? "" : location.search);

export function FirstRunSetup(props: {
  account: Account;
  settings: Settings;
  update: (c: SettingsChange) => void;
  sys: SetupLocale;
  startStep: number;
  onDone: () => void;
  onSkip: () => void;
}) {
  const { account, settings, sys } = props;
  const query = new URLSearchParams(search());
  const [step, setStepRaw] = useState(props.startStep);
  const [askSkip, setAskSkip] = useState(() => !inShell && query.has("skip"));
  const [calibrating, setCalibrating] = useState(() => !inShell && query.has("calib"));
  const [justRecorded, setJustRecorded] = useState(false);
  const [picking, setPicking] = useState<"mine" | "target" | null>(null);
  const engine = useEngineState();
  const devices = useSetupDevices();
  const vmicStatus = useVirtualAudioStatus();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    for (const later of laterSteps) void later.preload();
  }, []);

  const os = platformLabel(guessPlatform());
  const own = ownLanguage(settings.myLang, sys.lang);
  const other = otherLanguage(settings.targetLang, own);
  const { mic, phones } = devicesInUse(devices, null);
  const status = vmicStatus.status;
  const vmicReady = virtualMicReady({ inShell, micReady: status ? status.micReady : null, query: search() });
  const blocked = soundStepBlocked({
    step,
    inShell,
    linux: os === "Linux",
    statusKnown: status !== null,
    ready: vmicReady,
  });

  const setStep = (n: number) => {
    setPicking(null);
    setStepRaw(clampStep(n));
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

  const s = SETUP_STEPS[step] ?? SETUP_STEPS[1]!;
  const lede = stepLede(step, sys.lang);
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
      <StepDots step={step} />
      <header className="flex flex-col gap-1">
        <h1 ref={heading} tabIndex={-1} className="font-head text-h1 outline-none focus-visible:shadow-none">
          {uiText(calibrating ? "calib.title" : s.title)}
        </h1>
        {!calibrating && lede && <p className="text-body text-muted">{uiText(lede, { os })}</p>}
      </header>
      <div className="-mx-2 min-h-0 flex-1 overflow-y-auto px-2 py-1" data-step-content>
        <Suspense fallback={null}>
          <StepContent
            step={step}
            picking={picking}
            calibrating={calibrating}
            justRecorded={justRecorded}
            inputs={{
              account,
              settings,
              update: props.update,
              sys,
              engine,
              os,
              own,
              other,
              mic,
              phones,
              vmic: { ready: vmicReady, name: status?.micLabel || VMIC_NAME, status, refresh: vmicStatus.refresh },
              query,
            }}
            onPick={setPicking}
            onPicked={() => setPicking(null)}
            onStep={setStep}
            onCalibrating={setCalibrating}
            onRecorded={() => setJustRecorded(true)}
          />
        </Suspense>
      </div>
      {/* The first translation brings its own buttons. */}
      {!calibrating && !picking && step !== 4 && (
        <StepButtons step={step} blocked={blocked} onStep={setStep} onDone={props.onDone} />
      )}
      <AccountLine account={account} />
      {askSkip && <SkipDialog onStay={() => setAskSkip(false)} onSkip={props.onSkip} />}
    </div>
  );
}
