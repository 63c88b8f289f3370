// A page that only the browser tests open: the views that record the user's
// voice (the voice sample recorder, the reading calibration, the speaker
// enrolment card) over a scripted account, with the fake shell answering the
// native recorder. window.__accountConfig (set before the page loads) scripts
// the account's answers; window.__account.calls records what the views asked.
import { useState } from "react";
import { mount } from "../../src/ui/mount";
import { VoiceRecorder } from "../../src/features/recorder";
import { VoiceCalibration } from "../../src/features/calibration";
import { EnrolCard } from "../../src/features/speaker";
import { DEMO_DEVICES, MicTestPanel } from "../../src/features/audio";
import { IDLE_STATUS } from "../../src/features/engine/status";
import type { PreparedVoice, Voice, VoiceChoice, VoiceSample } from "../../src/platform/backend/records";

type Config = {
  prepared?: PreparedVoice | null;
  stepUp?: boolean;
  enroll?: "ok" | "too_little_voice" | "unavailable";
  cloneError?: string;
};

declare global {
  interface Window {
    __accountConfig?: Config;
    __account?: { calls: [string, unknown][] };
  }
}

const cfg: Config = window.__accountConfig ?? {};
const calls: [string, unknown][] = [];
window.__account = { calls };
let verified = false;
const sample = (s: VoiceSample) => ({
  type: s.blob.type,
  size: s.blob.size,
  durationS: s.durationS,
  language: s.language ?? null,
  name: s.name ?? null,
  recordingId: s.recordingId ?? null,
  source: s.source ?? null,
  filterOn: s.filterOn ?? null,
});

const account = {
  busy: false,
  prepareVoice: async (s: VoiceSample) => {
    calls.push(["prepareVoice", sample(s)]);
    return cfg.prepared ?? null;
  },
  discardRecording: async (id: string) => void calls.push(["discardRecording", id]),
  cloneVoice: async (s: VoiceSample, onStage?: (s: "upload" | "clone") => void): Promise<Voice> => {
    calls.push(["cloneVoice", sample(s)]);
    if (cfg.stepUp && !verified) throw new Error("step_up_required");
    if (cfg.cloneError) throw new Error(cfg.cloneError);
    onStage?.(s.recordingId ? "clone" : "upload");
    return {
      id: "v-new",
      name: s.name ?? "",
      providerVoiceId: "p-new",
      kind: "cloned",
      createdAt: "",
      isActive: false,
    };
  },
  verifyMfa: async (code: string) => {
    calls.push(["verifyMfa", code]);
    if (code !== "123456") throw new Error("invalid code");
    verified = true;
  },
  enrollSpeaker: async (s: VoiceSample & { device: string }) => {
    calls.push(["enrollSpeaker", { ...sample(s), device: s.device }]);
    return cfg.enroll ?? "ok";
  },
  setVoiceChoice: (c: VoiceChoice) => void calls.push(["setVoiceChoice", c]),
};

function Page() {
  const q = new URLSearchParams(location.search);
  const view = q.get("view");
  const lang = q.get("lang") ?? "en";
  const [ended, setEnded] = useState("");
  const note = (what: string) => () => {
    calls.push([what, null]);
    setEnded(what);
  };
  const [recorderShown, setRecorderShown] = useState(true);
  if (view === "both")
    // The two jobs that record through the native recorder, side by side as a page can show them.
    return (
      <main className="flex w-[560px] flex-col gap-4 bg-surface p-4">
        <MicTestPanel devices={DEMO_DEVICES} engine={IDLE_STATUS} />
        <button type="button" data-hide-recorder="" onClick={() => setRecorderShown(false)}>
          hide the recorder
        </button>
        {recorderShown && <VoiceRecorder account={account} lang={lang} />}
      </main>
    );
  return (
    <main className="w-[560px] bg-surface p-4" data-ended={ended}>
      {view === "calib" ? (
        <VoiceCalibration account={account} lang={lang} onDone={note("done")} onCancel={note("cancel")} />
      ) : view === "enrol" ? (
        <EnrolCard
          account={account}
          device={q.get("device") ?? "12- Microphone (USB Audio)"}
          lang={lang}
          onClose={note("close")}
          onSkip={note("skip")}
          onDone={note("done")}
        />
      ) : (
        <VoiceRecorder
          account={account}
          lang={lang}
          onCancel={note("cancel")}
          onDone={note("done")}
          onSaved={note("saved")}
        />
      )}
    </main>
  );
}

mount(<Page />);
