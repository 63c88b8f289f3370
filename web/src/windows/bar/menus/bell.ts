// The entries the bar adds to the bell's list from what it sees: a new
// version, a server that does not answer, a start that failed, a microphone
// without signal or reopened, a missing virtual cable.
import { useEffect, useRef } from "react";
import { inShell } from "../../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../../platform/events";
import { dateKey, hourKey, makeNotification, pushNotification } from "../../../features/notifications";
import type { BarEngine } from "../engine/useBarEngine";

export interface BellInputs {
  updateVersion: string | null;
  issueKind: string;
  errorCode: string;
  alertDevice: string | null;
  cableMissing: boolean;
}

/** What the bell hears of the engine and the updater as the bar sees them. */
export function bellInputs(
  eng: Pick<BarEngine, "engine" | "state" | "cable">,
  update: { available: { version: string } | null },
  translateOut: unknown,
): BellInputs {
  const st = eng.engine.state;
  return {
    updateVersion: update.available?.version ?? null,
    issueKind: eng.state.shown?.kind ?? "",
    errorCode: st.errorCode,
    alertDevice: st.alert?.device ?? null,
    cableMissing: eng.cable.present === false && translateOut !== false && !eng.cable.installing,
  };
}

export function useBarNotifications(p: BellInputs): void {
  const { updateVersion, issueKind, alertDevice, cableMissing } = p;
  const code = useRef(p.errorCode);
  code.current = p.errorCode;
  useEffect(() => {
    if (updateVersion)
      pushNotification(makeNotification("update", `update:${updateVersion}`, Date.now(), { version: updateVersion }));
  }, [updateVersion]);
  useEffect(() => {
    const at = Date.now();
    if (issueKind === "retrying" || issueKind === "gave_up")
      pushNotification(makeNotification("server", `server:${hourKey(at)}`, at));
    else if (issueKind === "error")
      pushNotification(makeNotification("error", `error:${hourKey(at)}`, at, { code: code.current }));
  }, [issueKind]);
  useEffect(() => {
    if (!alertDevice) return;
    const at = Date.now();
    pushNotification(makeNotification("device", `device:mic:${hourKey(at)}`, at, { what: "mic", name: alertDevice }));
  }, [alertDevice]);
  useEffect(() => {
    if (!cableMissing) return;
    const at = Date.now();
    pushNotification(makeNotification("device", `device:cable:${dateKey(at)}`, at, { what: "cable" }));
  }, [cableMissing]);
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(
      NativeEvents.onMicReopened((name) => {
        const at = Date.now();
        pushNotification(makeNotification("device", `device:reopened:${at}`, at, { what: "reopened", name }));
      }),
    );
  }, []);
}
