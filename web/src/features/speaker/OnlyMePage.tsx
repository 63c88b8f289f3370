// The language card's "Only my voice" page: the enrolment card for the
// filter's microphone, under a header that leads back to the card.
import { useEffect, useRef } from "react";
import { uiText } from "../../platform/i18n/locale";
import { SheetHeader } from "../language";
import { EnrolCard, type EnrolAccount } from "./EnrolCard";

export default function OnlyMePage({
  account,
  device,
  lang,
  backLabel,
  onBack,
  onClose,
  onDone,
}: {
  account: EnrolAccount;
  device: string;
  lang: string;
  backLabel: string;
  onBack: () => void;
  onClose: () => void;
  onDone: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  // The switch that opened the page is gone: the keyboard goes on at the page's first step.
  useEffect(() => box.current?.querySelector<HTMLElement>("[data-enrol-start]")?.focus(), []);
  return (
    <div ref={box} className="contents">
      <SheetHeader backLabel={backLabel} onBack={onBack} title={uiText("onlyMe.enroll.title")} onClose={onClose} />
      <EnrolCard account={account} device={device} lang={lang} onSkip={onBack} onDone={onDone} />
    </div>
  );
}
