// "Only my voice" for one microphone: the filter's state from the web
// application (or from the last session ticket), and switching it on or off.
import { useCallback, useEffect, useRef, useState } from "react";
import type { SpeakerFilter } from "../../platform/backend/records";

export interface SpeakerAccount {
  user: { id: string } | null;
  speakerProfile: (device: string) => Promise<SpeakerFilter | null>;
  setSpeakerFilter: (device: string, on: boolean) => Promise<SpeakerFilter | null>;
}

/**
 * What a switch request came to. "busy": another request still runs, so this
 * one was not sent; nothing failed and the state is unchanged.
 */
export type TurnOn = "on" | "enroll" | "failed" | "busy";
export type TurnOff = "off" | "failed" | "busy";

export function useSpeakerFilter({
  account,
  device,
  enabled,
  ticketState,
}: {
  account: SpeakerAccount;
  device: string;
  enabled: boolean;
  ticketState: SpeakerFilter | null;
}) {
  const dev = (device ?? "").trim();
  const [state, setState] = useState<SpeakerFilter | null>(null);
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);
  const seq = useRef(0);
  const busyRef = useRef(false);
  const acct = useRef(account);
  acct.current = account;
  const userId = account.user?.id ?? "";

  useEffect(() => {
    const mine = ++seq.current;
    if (!enabled || !dev) {
      setState(null);
      return;
    }
    acct.current.speakerProfile(dev).then(
      (s) => mine === seq.current && setState(s),
      () => mine === seq.current && setState(null),
    );
  }, [enabled, dev, userId, reload]);

  useEffect(() => {
    if (ticketState) setState(ticketState);
  }, [ticketState]);

  const stateRef = useRef(state);
  stateRef.current = state;

  const refresh = useCallback(() => setReload((n) => n + 1), []);

  /** One switch request at a time; its answer, when there is one, becomes the state. */
  const send = useCallback(
    async (on: boolean): Promise<SpeakerFilter | null> => {
      busyRef.current = true;
      setBusy(true);
      let answer: SpeakerFilter | null = null;
      try {
        answer = await acct.current.setSpeakerFilter(dev, on);
      } catch {
        answer = null;
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
      if (answer) {
        seq.current += 1;
        setState(answer);
      }
      return answer;
    },
    [dev],
  );

  const turnOn = useCallback(async (): Promise<TurnOn> => {
    const s = stateRef.current;
    if (busyRef.current) return "busy";
    if (!dev || !s) return "failed";
    if (!s.enrolled) return "enroll";
    const answer = await send(true);
    if (!answer) return "failed";
    return answer.on ? "on" : answer.enrolled ? "failed" : "enroll";
  }, [dev, send]);

  const turnOff = useCallback(async (): Promise<TurnOff> => {
    if (busyRef.current) return "busy";
    if (!dev || !stateRef.current) return "failed";
    const answer = await send(false);
    // An answer that still says on is a refusal: the filter goes on ignoring other voices.
    return answer && !answer.on ? "off" : "failed";
  }, [dev, send]);

  return { state, device: dev, busy, refresh, turnOn, turnOff };
}
