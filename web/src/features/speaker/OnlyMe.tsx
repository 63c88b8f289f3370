// "Only my voice" in the bar: the filter's state for the system microphone,
// kept while the bar runs, and the language card's section (./OnlyMeSection)
// and page that switch it and enrol the voice. The page (with the reading
// sentences) loads only when it is opened.
import { lazy, Suspense, useRef } from "react";
import { inShell } from "../../platform/bridge";
import type { SpeakerFilter } from "../../platform/backend/records";
import { lazyView } from "../../ui/lazyView";
import type { OnlyMeSlot } from "../language";
import { useSpeakerFilter, type SpeakerAccount } from "./useSpeakerFilter";
import type { EnrolAccount } from "./EnrolCard";

const OnlyMePage = lazy(() => import("./OnlyMePage"));

// The card's section loads with the bar's other later views, as soon as the
// bar is idle after its first paint (preloadOnlyMe), so that it is there when
// the language card opens.
const OnlyMeSection = lazyView(() => import("./OnlyMeSection").then((m) => m.OnlyMeSection));
export const preloadOnlyMe = () => OnlyMeSection.preload();

/**
 * The filter for the bar's language card: none until the web application says
 * how it stands for this microphone. In the shell it follows the signed-in
 * user; a browser preview shows it only with the page parameter `onlyMe`.
 */
export function useOnlyMe({
  account,
  device,
  ticketState,
  voiceUnrecognized,
  lang,
}: {
  account: SpeakerAccount & EnrolAccount;
  device: string;
  /** The state the last session ticket carried. */
  ticketState: SpeakerFilter | null;
  /** The engine reports that the voice was not recognised. */
  voiceUnrecognized: boolean;
  /** The own language: the sentence to read is in it. */
  lang: string;
}): OnlyMeSlot | null {
  const enabled = inShell ? !!account.user : new URLSearchParams(location.search).has("onlyMe");
  const filter = useSpeakerFilter({ account, device, enabled, ticketState });
  // Coming back from the page puts the focus on the switch again.
  const cameBack = useRef(false);
  if (!filter.state) return null;
  return {
    section: (open) => (
      <Suspense fallback={null}>
        <OnlyMeSection filter={filter} voiceUnrecognized={voiceUnrecognized} onEnrol={open} cameBack={cameBack} />
      </Suspense>
    ),
    page: ({ backLabel, back, close }) => {
      const leave = () => {
        cameBack.current = true;
        back();
      };
      return (
        <Suspense fallback={null}>
          <OnlyMePage
            account={account}
            device={filter.device}
            lang={lang}
            backLabel={backLabel}
            onBack={leave}
            onClose={close}
            onDone={() => {
              filter.refresh();
              leave();
            }}
          />
        </Suspense>
      );
    },
  };
}
