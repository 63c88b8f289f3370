// Step 4: the first real translation. The user says a sentence, hears it in
// the other language in their headphones, and sees that the virtual
// microphone carried it too. The work is useFirstTranslation's; this view
// draws the state's card and the step's buttons.
import { uiText } from "../../../platform/i18n/locale";
import { Button } from "../../../ui/kit";
import type { UseEngineState } from "../../../features/engine";
import type { TermsAccount } from "../../../features/account";
import {
  FailCard,
  MissCard,
  PairCard,
  PrepCard,
  ReadyCard,
  Routes,
  SpeakCard,
  type TrialPlace,
} from "./FirstTranslationCards";
import { useFirstTranslation, type FirstTranslation } from "./useFirstTranslation";

function Body({
  t,
  place,
  account,
  onReinstall,
}: {
  t: FirstTranslation;
  place: TrialPlace;
  account: TermsAccount;
  onReinstall: () => void;
}) {
  const routes = <Routes state={t.state} vmic={t.vmic} phones={place.phones} />;
  switch (t.state) {
    case "ready":
      return (
        <>
          <ReadyCard t={t} place={place} />
          {routes}
          <p className="text-caption text-subtle">{uiText("onb.test.foot")}</p>
        </>
      );
    case "prep":
      return <PrepCard t={t} />;
    case "speak":
      return (
        <>
          <SpeakCard t={t} own={place.own} />
          {routes}
        </>
      );
    case "play":
    case "heard":
      return (
        <>
          <PairCard t={t} place={place} />
          {routes}
        </>
      );
    case "miss":
      return <MissCard t={t} place={place} onReinstall={onReinstall} />;
    case "fail":
      return <FailCard t={t} account={account} />;
  }
}

export function FirstTest({
  engine,
  account,
  onBack,
  onNext,
  onReinstall,
  ...place
}: TrialPlace & {
  engine: UseEngineState;
  account: TermsAccount;
  onBack: () => void;
  onNext: () => void;
  onReinstall: () => void;
}) {
  const t = useFirstTranslation(engine);
  return (
    <div className="flex min-h-full flex-col gap-3" data-onb-step="test" data-test={t.state}>
      <Body t={t} place={place} account={account} onReinstall={onReinstall} />
      <div className="mt-auto flex items-center justify-between gap-2 pt-1">
        <Button
          variant="ghost"
          onClick={() => {
            t.stop();
            onBack();
          }}
        >
          {uiText("onb.back")}
        </Button>
        {t.state === "heard" ? (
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
