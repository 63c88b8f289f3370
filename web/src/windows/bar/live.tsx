// The parts of the bar that follow the engine picture as it changes (the
// microphone level, the words being said), split from the frame by how often
// they change (./engineFrame).
import { useEngineSelection } from "../../features/engine/useEngineState";
import type { EngineSnapshot } from "../../features/engine/engineStore";
import { ListeningPill } from "./island/Views";
import { meterLevel, PrimaryButton, type PrimaryButtonProps } from "./strip/Strip";

export const wholeSnapshot = (s: EngineSnapshot) => s;

/** The primary button with the level of its wave and the delay in its tooltip, read as they change. */
export function LivePrimaryButton(props: Omit<PrimaryButtonProps, "engine">) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) =>
      a.sentences === b.sentences &&
      a.state.micDb === b.state.micDb &&
      a.state.status === b.state.status &&
      a.state.passthrough === b.state.passthrough,
  );
  return <PrimaryButton engine={snap} {...props} />;
}

/** The push-to-talk view with the microphone level and the words being said. */
export function LiveListeningPill({ keys }: { keys: string[] }) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) =>
      a.state.micDb === b.state.micDb &&
      a.partials.out?.text === b.partials.out?.text &&
      a.ptt.latched === b.ptt.latched,
  );
  return (
    <ListeningPill
      level={meterLevel(snap.state.micDb)}
      keys={keys}
      partial={snap.partials.out?.text ?? ""}
      latched={snap.ptt.latched}
    />
  );
}
