// The question before the user skips the whole set-up.
import { useLayoutEffect, useRef } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { Btn } from "../../../features/account";
import { Dialog } from "../../../ui/kit";

export function SkipDialog({ onStay, onSkip }: { onStay: () => void; onSkip: () => void }) {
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
