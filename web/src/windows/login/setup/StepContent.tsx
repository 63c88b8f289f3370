// What each step of the set-up shows: the language sheet while a language is
// picked, else the step's own view. The steps after the first (the voice
// recorder and the calibration among them) are not part of the window's first
// load: they load while the user is on the first step, so each shows at once
// when its turn comes.
import { uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { Settings, VirtualAudioStatus } from "../../../platform/types";
import type { Account } from "../../../features/account";
import type { SettingsChange } from "../../../features/settings";
import { LanguageSheet } from "../../../features/language";
import type { PreviewTab } from "../../../features/voice";
import type { UseEngineState } from "../../../features/engine";
import { LazyVoiceCalibration } from "../../../features/calibration/lazy";
import { LazyFirstRunVoiceStep } from "../../../features/voice/lazy";
import { lazyView } from "../../../ui/lazyView";
import { LanguageStep } from "./LanguageStep";

const SoundStep = lazyView(() => import("./SoundStep").then((m) => m.SoundStep));
const FirstRunVoiceStep = LazyFirstRunVoiceStep;
const VoiceCalibration = LazyVoiceCalibration;
const FirstTest = lazyView(() => import("./FirstTranslationStep").then((m) => m.FirstTest));
const CallStep = lazyView(() => import("./CallStep").then((m) => m.CallStep));
export const laterSteps = [SoundStep, FirstRunVoiceStep, VoiceCalibration, FirstTest, CallStep];

export interface SetupLocale {
  /** The system's language code. */
  lang: string;
  locale: string;
  systemLocale: string;
  manual: boolean;
}

/** What the steps read of the set-up. */
export interface StepInputs {
  account: Account;
  settings: Settings;
  update: (c: SettingsChange) => void;
  sys: SetupLocale;
  engine: UseEngineState;
  os: string;
  own: string;
  other: string;
  mic: string;
  phones: string;
  /** The virtual microphone: ready or not (null: not known yet), its name, its last status and a new reading of it. */
  vmic: { ready: boolean | null; name: string; status: VirtualAudioStatus | null; refresh: () => void };
  /** The query outside the application (the voice step's preview tab). */
  query: URLSearchParams;
}

export function StepContent({
  step,
  picking,
  calibrating,
  justRecorded,
  inputs: p,
  onPick,
  onPicked,
  onStep,
  onCalibrating,
  onRecorded,
}: {
  step: number;
  picking: "mine" | "target" | null;
  calibrating: boolean;
  justRecorded: boolean;
  inputs: StepInputs;
  onPick: (which: "mine" | "target") => void;
  onPicked: () => void;
  onStep: (step: number) => void;
  onCalibrating: (on: boolean) => void;
  onRecorded: () => void;
}) {
  const { own, other, update } = p;
  if (picking) {
    const mine = picking === "mine";
    return (
      <LanguageSheet
        backLabel={uiText("onb.back")}
        onBack={onPicked}
        title={uiText(mine ? "onb.lang.mine" : "onb.lang.target")}
        value={mine ? own : other}
        exclude={mine ? null : own}
        onPick={(code) => {
          // Choosing for "I speak" the language the call hears swaps the two.
          if (mine) update(code === other ? { myLang: code, targetLang: own } : { myLang: code });
          else update({ targetLang: code });
          onPicked();
        }}
      />
    );
  }
  switch (step) {
    case 1:
      return (
        <LanguageStep
          own={own}
          other={other}
          locale={p.sys.locale}
          systemLocale={p.sys.systemLocale}
          manualLocale={p.sys.manual && typeof p.settings.uiLocale === "string" ? p.settings.uiLocale : ""}
          update={update}
          onPick={onPick}
        />
      );
    case 2:
      return (
        <SoundStep
          os={p.os}
          mic={p.mic}
          phones={p.phones}
          vmic={p.vmic.ready}
          vmicLoaded={p.vmic.status}
          onVmicChanged={p.vmic.refresh}
        />
      );
    case 3:
      return calibrating ? (
        <VoiceCalibration
          account={p.account}
          lang={own}
          onDone={() => {
            onCalibrating(false);
            onRecorded();
            p.account.setVoiceChoice("own");
          }}
          onCancel={() => onCalibrating(false)}
        />
      ) : (
        <FirstRunVoiceStep
          account={p.account}
          lang={own}
          onRecord={() => onCalibrating(true)}
          justRecorded={justRecorded}
          previewTab={inShell ? null : (p.query.get("voice") as PreviewTab | null)}
        />
      );
    case 4:
      return (
        <FirstTest
          engine={p.engine}
          account={p.account}
          own={own}
          other={other}
          locale={p.sys.locale}
          os={p.os}
          phones={p.phones}
          onBack={() => onStep(3)}
          onNext={() => onStep(5)}
          onReinstall={() => inShell && NativeBridge.openSettings().catch(() => {})}
        />
      );
    default:
      return (
        <CallStep
          vmicName={p.vmic.name}
          phones={p.phones}
          own={own}
          other={other}
          name={p.account.user?.name ?? ""}
          email={p.account.user?.email ?? ""}
        />
      );
  }
}
