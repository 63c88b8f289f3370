// The parts of the bar that follow the engine picture as it changes (the
// microphone level, the words being said), split from the frame by how often
// they change (../engine/engineFrame). The status poll brings a new level three times
// a second: the waves read it at their own pictures, so these views render
// again only when the microphone turns quiet or speaks again, or when what
// else they show changes.
import { engineStore, useEngineSelection } from "../../../features/engine";
import { wholeSnapshot } from "../engine/engineFrame";
import type { EngineKind } from "../engine/barState";
import { ListeningPill } from "./Views";
import { meterLevel, PrimaryButton, QUIET_DB, WaveMeter, type PrimaryButtonProps } from "../strip/Strip";

/** The newest microphone level on the meter's scale, read from the page's engine picture. */
const levelNow = () => meterLevel(engineStore().getSnapshot().state.micDb);

/** The primary button with its wave and the delay in its tooltip. */
export function LivePrimaryButton(props: Omit<PrimaryButtonProps, "engine" | "level">) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) =>
      a.sentences === b.sentences &&
      a.state.micDb < QUIET_DB === b.state.micDb < QUIET_DB &&
      a.state.status === b.state.status &&
      a.state.passthrough === b.state.passthrough,
  );
  return <PrimaryButton engine={snap} level={levelNow} {...props} />;
}

/** The push-to-talk view with the microphone level and the words being said. */
export function LiveListeningPill({ keys }: { keys: string[] }) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) => a.partials.out?.text === b.partials.out?.text && a.ptt.latched === b.ptt.latched,
  );
  return (
    <ListeningPill level={levelNow} keys={keys} partial={snap.partials.out?.text ?? ""} latched={snap.ptt.latched} />
  );
}

const still = () => 0;

/**
 * The collapsed status form's wave: it moves with the microphone while the
 * engine translates (or listens), and rests unless the microphone hears voice
 * or the user's words are showing as they are said.
 */
export function LiveStatusWave({ kind }: { kind: EngineKind }) {
  const quiet = useEngineSelection(
    (s) => s.state.micDb < QUIET_DB && !s.partials.out?.text,
    (a, b) => a === b,
  );
  const moves = kind === "on" || kind === "listening";
  return <WaveMeter level={moves ? levelNow : still} quiet={quiet} color="var(--accent)" />;
}
