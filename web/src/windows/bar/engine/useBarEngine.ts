// The engine concern of the bar: the engine picture as the frame reads it
// (./engineFrame: blind to captions and to the poll's levels), the start
// issue, the legal-terms gate, the virtual cable, and the bar state derived
// from them (./barState).
import { useMemo } from "react";
import type { Settings } from "../../../platform/types";
import type { Account } from "../../../features/account";
import { engineActions, useEngineSelection, type UseEngineState } from "../../../features/engine";
import { useStartIssue, type StartIssueApi } from "../issues/useStartIssue";
import { useLegalNotice } from "../issues/useLegalNotice";
import { useCableWatch, type CableWatch } from "../duties/useCableWatch";
import { barState, type BarState, type DevView } from "./barState";
import { sameFrame, wholeSnapshot } from "./engineFrame";

export interface BarEngine {
  engine: UseEngineState;
  issue: StartIssueApi;
  legal: ReturnType<typeof useLegalNotice>;
  cable: CableWatch;
  /** The virtual cable is missing while the user's voice goes out through it. */
  cableMissing: boolean;
  state: BarState;
}

export function useBarEngine(p: {
  settings: Pick<Settings, "translateOut">;
  account: Pick<Account, "user" | "webUrl" | "backend">;
  roomActive: boolean;
  phoneLive: boolean;
  expanded: boolean;
  devView: DevView;
}): BarEngine {
  const actions = useMemo(() => engineActions(), []);
  const frame = useEngineSelection(wholeSnapshot, sameFrame);
  const engine: UseEngineState = useMemo(() => ({ ...frame, ...actions }), [frame, actions]);
  const st = engine.state;
  const issue = useStartIssue(engine);
  const legal = useLegalNotice(
    { user: p.account.user, webUrl: p.account.webUrl, backend: p.account.backend as never },
    st.errorCode,
  );
  const cable = useCableWatch(st);
  const cableMissing = !cable.present && p.settings.translateOut !== false && !cable.installing;
  const state = barState({
    status: st.status,
    alert: !!st.alert,
    passthrough: st.passthrough,
    pttEnabled: st.pttEnabled,
    pttLatched: engine.ptt.latched,
    pttTail: engine.ptt.tail,
    sessions: engine.sessions,
    readiness: engine.readiness,
    voice: engine.voice,
    cableMissing,
    issue: issue.issue,
    legalShows: legal.show,
    roomActive: p.roomActive,
    phoneLive: p.phoneLive,
    devView: p.devView,
    expanded: p.expanded,
  });
  return { engine, issue, legal, cable, cableMissing, state };
}
