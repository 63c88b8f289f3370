// The bar's power action: the primary button, the issue cards' retries and
// the retry after a new sign-in all run it. An "unauthorized" issue signs in
// (renewing the session when it can, else showing the sign-in window), an
// "org_blocked" one opens the account's company page; otherwise translation
// is toggled, or a pending room join retried when its error allows.
import { useCallback, useEffect, useRef } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { webPort } from "../../../features/preferences";
import type { Account } from "../../../features/account";
import type { UseEngineState } from "../../../features/engine";
import type { StartIssue } from "../issues/startIssue";
import type { Neighbours } from "../duties/neighbours";

export interface PowerDeps {
  issue: StartIssue | null;
  cancel: () => void;
  noteManualStart: () => void;
  account: Account;
  engine: UseEngineState;
  near: Pick<Neighbours, "clearRoomPause" | "rejoinAllowed">;
}

export function usePower({ issue, cancel, noteManualStart, account, engine, near }: PowerDeps) {
  const st = engine.state;
  const tokenAtSignIn = useRef<string | null>(null);
  const signIn = useCallback(async () => {
    if (issue?.kind === "unauthorized" && account.renewSession && (await account.renewSession())) {
      noteManualStart();
      void engine.toggle();
      return;
    }
    if (issue?.kind === "unauthorized") tokenAtSignIn.current = account.user?.accessToken ?? "";
    if (inShell) NativeBridge.showLogin().catch(() => {});
  }, [issue, account, engine, noteManualStart]);

  const power = useCallback(() => {
    if (issue?.kind === "unauthorized") return void signIn();
    if (issue?.kind === "org_blocked") {
      cancel();
      const go = async () => {
        let url = "";
        if (account.user && account.backend)
          url = await account.backend.webHandoffUrl(account.webUrl, "/org").catch(() => "");
        if (url) await webPort.openUrl(url).catch(() => {});
        else await webPort.openWeb("org").catch(() => {});
      };
      return void go();
    }
    const on = st.status === "running" || st.status === "starting";
    if (!on) near.clearRoomPause();
    if (on) {
      if (issue?.kind === "slow") return void cancel();
    } else {
      noteManualStart();
    }
    if (!on && engine.salaJoin && issue && near.rejoinAllowed(st.errorCode)) void engine.start();
    else void engine.toggle();
  }, [issue, signIn, cancel, account, st.status, st.errorCode, engine, noteManualStart, near]);

  // A sign-in asked for by the power action runs it again once a new token arrives.
  const token = account.user?.accessToken ?? "";
  const powerRef = useRef(power);
  powerRef.current = power;
  const statusRef = useRef(st.status);
  statusRef.current = st.status;
  useEffect(() => {
    const was = tokenAtSignIn.current;
    if (was === null || !token || token === was) return;
    tokenAtSignIn.current = null;
    if (statusRef.current !== "running" && statusRef.current !== "starting") powerRef.current();
  }, [token]);

  return { power, signIn };
}
