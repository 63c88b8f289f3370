// "Only my voice" for one microphone: the filter's state from the web
// application (or from the last session ticket), and switching it on or off.
import { useCallback, useEffect, useRef, useState } from "react";
import type { SpeakerFilter } from "../../platform/backend/records";

export interface SpeakerAccount {
  user: { id: string } | null;
  speakerProfile: (device: string) => Promise<SpeakerFilter | null>;
  setSpeakerFilter: (device: string, on: boolean) => Promise<SpeakerFilter | null>;
}

export type TurnOn = "on" | "enroll" | "failed";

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

  const turnOn = useCallback(async (): Promise<TurnOn> => {
    const s = stateRef.current;
    if (!dev || !s || busyRef.current) return "failed";
    if (!s.enrolled) return "enroll";
    busyRef.current = true;
    setBusy(true);
    let answer: SpeakerFilter | null = null;
    try {
      answer = await acct.current.setSpeakerFilter(dev, true);
    } catch {
      answer = null;
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
    if (!answer) return "failed";
    seq.current += 1;
    setState(answer);
    return answer.on ? "on" : answer.enrolled ? "failed" : "enroll";
  }, [dev]);

  const turnOff = useCallback(async (): Promise<void> => {
    if (!dev || !stateRef.current || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    let answer: SpeakerFilter | null = null;
    try {
      answer = await acct.current.setSpeakerFilter(dev, false);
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
  }, [dev]);

  return { state, device: dev, busy, refresh, turnOn, turnOff };
}
