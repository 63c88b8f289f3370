// The views that listen to the user's microphone, in Chromium with the stub
// bridge and the page clock (time moves only when a test moves it): the
// microphone test's verdicts and comparison, the live meter's hysteresis on
// the setup's probe, the reading calibration's end rules, the speaker
// enrolment's rules and the voice recorder's limits.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Stub = {
  answers: Record<string, unknown>;
  calls: { cmd?: string; args?: Record<string, unknown> }[];
};
type Win = Window & { __stub: Stub; __account: { calls: [string, unknown][] } } & Record<string, unknown>;

const DEVICES = {
  inputs: [{ name: "USB Microphone", isDefault: true, isCable: false }],
  outputs: [{ name: "USB Headphones", isDefault: true, isCable: false }],
  loopbackSupported: true,
  defaultInput: "USB Microphone",
  defaultOutput: "USB Headphones",
  systemMic: "USB Microphone",
  systemPhones: "USB Headphones",
};

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as unknown as Win).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const accountCalls = (page: Page, what: string) =>
  page.evaluate((w) => (window as unknown as Win).__account.calls.filter(([n]) => n === w).map(([, a]) => a), what);

/** Opens a page on the page clock; from the return on, time moves only when the test moves it. */
async function open(
  path: string,
  opts: { label: string; answers?: Record<string, unknown>; init?: string; ready: string },
) {
  h.errors.length = 0;
  const page = await h.open(path, {
    stub: { label: opts.label, answers: { app_info: { platform: "linux", webUrl: "" }, ...opts.answers } },
    init: opts.init,
    clock: true,
    viewport: { width: 760, height: 900 },
  });
  await page.waitForSelector(opts.ready);
  const t = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(t + 1000);
  return page;
}

const run = (page: Page, ms: number) => page.clock.runFor(ms);

describe("microphone test", () => {
  const VERDICTS: [string, string, string][] = [
    ["good", "Good", "Good to go."],
    ["low", "Too quiet", "Move the microphone closer and record again."],
    ["hot", "Too loud", "Move the microphone a little further away and record again."],
    ["noise", "Background noise", "Try a quieter place or a headset with a microphone."],
    ["cutEnd", "End got cut off", "Read the sentence to the end before stopping."],
    ["none", "We did not hear your voice", "Check the selected microphone and read it again."],
  ];

  async function settingsPage() {
    const page = await open("settings.html", {
      label: "settings",
      answers: { list_devices: DEVICES, get_state: { status: "idle" } },
      ready: "[data-mic-test-open]",
    });
    await page.evaluate(() => {
      const w = window as unknown as Win;
      w.__n = 0;
      w.__stub.answers.calib_start = () => ({
        device: `Mic ${(w.__n as number) + 1}`,
        raw: false,
        engineRunning: false,
      });
      w.__stub.answers.calib_status = {
        recording: true,
        elapsedS: 1,
        levelDb: -30,
        peakDb: -24,
        clip: false,
        voice: true,
        reading: null,
      };
      w.__stub.answers.calib_end = () => {
        const verdicts = (w.__verdicts as string[]) ?? ["good"];
        const v = verdicts[(w.__n as number) % verdicts.length];
        w.__n = (w.__n as number) + 1;
        return {
          idx: 0,
          durationS: 4.5,
          speechS: 3,
          voiceDb: -20,
          noiseDb: -60,
          verdict: v,
          blocksDb: [-60, -20, -22, -60],
        };
      };
      w.__stub.answers.calib_stop = { device: "x", durationS: 0, speechS: 0, reading: null };
      w.__stub.answers.mic_test_echo = { output: "USB Headphones", riseDb: 17, verdict: "strong" };
    });
    await page.click("[data-mic-test-open]");
    return page;
  }

  /** One test from the start button to its result: two seconds of silence, five of reading. */
  async function oneTest(page: Page) {
    await page.click("[data-mic-test-start]");
    await run(page, 100);
    expect(await page.getAttribute("[data-mic-test]", "data-mic-test")).toBe("noise");
    await run(page, 2000);
    expect(await page.getAttribute("[data-mic-test]", "data-mic-test")).toBe("speech");
    expect(await page.textContent("[data-countdown]")).toBe("5 s");
    await run(page, 5000);
    await page.waitForSelector("[data-mic-test=result]");
  }

  it("shows each verdict with its word and tip, and compares the last four devices", async () => {
    const page = await settingsPage();
    await page.evaluate(
      (v) => ((window as unknown as Win).__verdicts = v),
      VERDICTS.map(([v]) => v),
    );
    for (const [i, [verdict, word, tip]] of VERDICTS.entries()) {
      await oneTest(page);
      const card = page.locator("[data-mic-result]");
      expect(await card.getAttribute("data-mic-result")).toBe(verdict);
      expect(await card.locator(".rounded-pill").first().textContent()).toBe(word);
      expect(await card.textContent()).toContain(tip);
      // Listening back needs a voice; the headset tip shows unless the take is good.
      expect(await card.locator("[data-take-play]").isDisabled()).toBe(verdict === "none");
      expect((await card.textContent())!.includes("A headset with a microphone helps a lot.")).toBe(verdict !== "good");
      // The comparison: one line per device, the newest first, four at most.
      const lines = await page.locator("[data-mic-compare] > div").allTextContents();
      expect(lines.length).toBe(i === 0 ? 0 : Math.min(4, i + 1));
      if (i > 0) expect(lines[0]).toBe(`Mic ${i + 1}${word}`);
    }
    // The native calibration was started, opened and stopped for each test, with the microphone held.
    expect((await calls(page, "calib_start")).every((a) => a?.holdMic === true)).toBe(true);
    expect(await calls(page, "calib_begin")).toEqual(VERDICTS.map(() => ({ idx: 0 })));
    expect(await calls(page, "calib_end")).toEqual(VERDICTS.map(() => ({ idx: 0, forced: false })));
  });

  it("runs one test at a time, and each stage's bar only fills", async () => {
    const page = await settingsPage();
    // The recorder takes its time to open the microphone; a second press meanwhile starts nothing.
    await page.evaluate(() => {
      const w = window as unknown as Win;
      const answer = w.__stub.answers.calib_start as () => unknown;
      w.__stub.answers.calib_start = () => new Promise((done) => (w.__open = () => done(answer())));
      const b = document.querySelector<HTMLButtonElement>("[data-mic-test-start]")!;
      b.click();
      b.click();
    });
    await page.waitForFunction(() => typeof (window as unknown as Win).__open === "function");
    await page.evaluate(() => ((window as unknown as Win).__open as () => void)());
    await page.waitForSelector("[data-mic-test=noise]");
    expect(await calls(page, "calib_start")).toHaveLength(1);
    const fill = () =>
      page.evaluate(() => {
        const bar = document.querySelector("[data-mic-stage] [role=progressbar]")!;
        const f = bar.firstElementChild as HTMLElement;
        return {
          part: f.getBoundingClientRect().width / bar.getBoundingClientRect().width,
          moving: f.getAnimations().length,
        };
      });
    await run(page, 2000);
    expect(await page.getAttribute("[data-mic-test]", "data-mic-test")).toBe("speech");
    // The silence's bar was full; the reading's starts empty instead of sliding back from there.
    expect(await fill()).toEqual({ part: 0, moving: 0 });
    await run(page, 5000);
    await page.waitForSelector("[data-mic-test=result]");
    expect(await calls(page, "calib_begin")).toEqual([{ idx: 0 }]);
  });

  it("attaches an echo check to the newest take; closing while reading cancels the recorder", async () => {
    const page = await settingsPage();
    await oneTest(page);
    await page.click("[data-mic-echo]");
    await page.waitForSelector("[data-echo=strong]");
    expect(await calls(page, "mic_test_echo")).toEqual([{ input: "", output: "" }]);
    expect(await page.textContent("[data-echo]")).toContain("Use headphones");

    await page.click("[data-mic-test-start]");
    await run(page, 2500);
    expect(await page.getAttribute("[data-mic-test]", "data-mic-test")).toBe("speech");
    await page.click("[data-mic-test-open]"); // closes the test
    await run(page, 6000);
    expect((await calls(page, "calib_cancel")).length).toBe(1);
    expect((await calls(page, "mic_test_clear")).length).toBe(1);
    // The steps still waiting end at their next check: nothing more reaches the recorder.
    expect((await calls(page, "calib_end")).length).toBe(1);
    expect(await page.$("[data-mic-test]")).toBeNull();
  });

  it("says the translation pauses while it runs, except on the result", async () => {
    const page = await settingsPage();
    await page.evaluate(() => {
      const w = window as unknown as Win & { __stub: { fire: (e: string, p: unknown) => void } };
      const s = { status: "running", micDb: -30, micPeakDb: -24, micClip: false, micVoice: true };
      w.__stub.answers.get_state = s;
      w.__stub.fire("vt://state", s);
    });
    const note = "During the test the translation pauses";
    await page.waitForFunction((t) => document.querySelector("[data-mic-test]")?.textContent?.includes(t), note);
    await page.click("[data-mic-test-start]");
    await run(page, 3000);
    expect(await page.textContent("[data-mic-test]")).toContain(note);
    await run(page, 4500);
    await page.waitForSelector("[data-mic-test=result]");
    expect(await page.textContent("[data-mic-test]")).not.toContain(note);
  });
});

describe("setup's microphone meter", () => {
  it("turns ok with the first sample of a voice, low only after 1.5 s of low voice, and waits 2 s after the voice before waiting", async () => {
    const page = await open("login.html?phase=onboarding:2", {
      label: "login",
      answers: {
        get_settings: { onboardingDone: false },
        list_devices: DEVICES,
        virtual_audio_status: { platform: "linux", micReady: true, problem: "", fixCommand: "", micLabel: "" },
        probe_input: 0,
      },
      ready: "[data-onb-step=sound]",
    });
    const state = () => page.getAttribute("[data-onb-row=mic] [data-voice-meter]", "data-voice-meter");
    const peak = (p: number) => page.evaluate((v) => ((window as unknown as Win).__stub.answers.probe_input = v), p);

    // A voice at -12 dBFS: "ok" with the first sample that hears it (samples come 150 ms apart),
    // never "Waiting for your voice" beside a full bar.
    await run(page, 450);
    expect(await state()).toBe("wait");
    await peak(8000);
    await run(page, 200);
    expect(await state()).toBe("ok");
    // The check mark follows the meter's "ok" in a render of its own.
    await page.waitForSelector("[data-onb-ok=mic]");
    // A quiet voice (-44 dBFS) from "ok" shows "low" only after 1.5 s.
    await peak(200);
    await run(page, 1200);
    expect(await state()).toBe("ok");
    await run(page, 3600);
    expect(await state()).toBe("low");
    // Quiet (-64 dBFS, not a dead input): "low" stays while the voice is recent, then 2 s of waiting before "wait".
    await peak(20);
    await run(page, 3000);
    expect(await state()).not.toBe("wait");
    await run(page, 3000);
    expect(await state()).toBe("wait");
    // The check mark, once earned, stays.
    expect(await page.$("[data-onb-ok=mic]")).not.toBeNull();
    // The probe asks the system's default input.
    expect((await calls(page, "probe_input")).every((a) => a?.spec === "")).toBe(true);
  });
});

describe("reading calibration", () => {
  const status = `(() => {
    const w = window;
    w.__voice = false; w.__elapsed = 0; w.__speech = 2.4; w.__duration = 10;
    w.__stub.answers.calib_start = { device: "USB Microphone", raw: false, engineRunning: false };
    w.__stub.answers.calib_status = () => ({ recording: true, elapsedS: w.__elapsed, levelDb: w.__voice ? -24 : -60,
      peakDb: w.__voice ? -18 : -55, clip: false, voice: w.__voice, reading: null });
    w.__stub.answers.calib_end = (a) => ({ idx: a.idx, durationS: 3, speechS: w.__speech, voiceDb: -22, noiseDb: -60,
      verdict: "good", blocksDb: [-60, -22, -60] });
    w.__stub.answers.calib_stop = () => ({ device: "USB Microphone", durationS: w.__duration, speechS: w.__speech, reading: null });
    w.__stub.answers.calib_wav = { __bytes: 4844 };
  })();`;
  const set = (page: Page, v: Record<string, unknown>) =>
    page.evaluate((x) => Object.assign(window as unknown as Record<string, unknown>, x), v);
  const sub = (page: Page) => page.getAttribute("[data-calibration]", "data-sub");

  async function calibration() {
    const page = await open("tests/gallery/soundcheck.html?view=calib&lang=ko", {
      label: "main",
      ready: "[data-calib-start]",
    });
    await page.evaluate(status);
    await page.click("[data-calib-start]");
    await page.waitForSelector("[data-calibration=recording]");
    return page;
  }

  it("ends a sentence on the pause after 450 ms of voice, never on silence before it, and at 25 s forced", async () => {
    const page = await calibration();
    // Korean has the phrase pairs: 12 prompts and 6 reading sentences.
    expect(await page.textContent("[data-calib-progress]")).toBe("Sentence 1 of 18");
    // Silence before any voice never ends the take; 400 ms of voice is not enough to end on a pause.
    await run(page, 3000);
    await set(page, { __voice: true });
    await run(page, 400);
    await set(page, { __voice: false });
    await run(page, 2000);
    expect(await sub(page)).toBe("listening");
    expect(await calls(page, "calib_end")).toEqual([]);
    // Past 450 ms of voice, 900 ms of silence ends it by itself.
    await set(page, { __voice: true });
    await run(page, 100);
    await set(page, { __voice: false });
    await run(page, 800);
    expect(await calls(page, "calib_end")).toEqual([]);
    await run(page, 100);
    await page.waitForSelector("[data-calibration][data-sub=judged]");
    expect(await calls(page, "calib_end")).toEqual([{ idx: 0, forced: false }]);

    // Next (Enter) opens the next sentence; at 25 s of take the recorder ends it forced.
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=listening][data-index='1']");
    expect((await calls(page, "calib_begin")).map((a) => a?.idx)).toEqual([0, 1]);
    await set(page, { __elapsed: 25 });
    await run(page, 100);
    await page.waitForSelector("[data-calibration][data-sub=judged][data-index='1']");
    expect((await calls(page, "calib_end")).at(-1)).toEqual({ idx: 1, forced: true });
    // R reads it again (the take is dropped), ArrowLeft goes back to a judged sentence.
    await set(page, { __elapsed: 0 });
    await page.keyboard.press("r");
    expect(await calls(page, "calib_drop")).toEqual([{ idx: 1 }]);
    await page.keyboard.press("ArrowLeft");
    await page.waitForSelector("[data-calibration][data-sub=judged][data-index='0']");
  });

  it("adds three sentences past the end with under 30 s of good speech, and finishes with 30", async () => {
    const page = await calibration();
    const dots = page.locator("[data-calib-dot]");
    expect(await dots.count()).toBe(18);
    // 25 s of good speech: the last sentence read (a forced end by Next), then Next past the end.
    await set(page, { __speech: 25 });
    await dots.nth(17).click();
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=judged][data-index='17']");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=listening][data-index='18']");
    expect(await page.textContent("[data-calib-progress]")).toBe("Sentence 19 of 21");
    expect(await page.textContent("[data-calib-short]")).toContain("(5 s to go)");
    // This take brings good speech to 30 s: past the end now finishes and prepares the voice.
    await set(page, { __speech: 5, __duration: 31 });
    await dots.nth(20).click();
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=judged][data-index='20']");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration=review]");
    expect(await calls(page, "calib_stop")).toHaveLength(1);
    expect(await accountCalls(page, "prepareVoice")).toEqual([
      expect.objectContaining({ type: "audio/wav", size: 4844, durationS: 31, language: "ko" }),
    ]);
  });

  it("under 30 s nothing is prepared and the voice cannot be saved; a second factor saves without asking again", async () => {
    const page = await h.open("tests/gallery/soundcheck.html?view=calib&lang=sv", {
      stub: { label: "main", answers: { app_info: { platform: "linux" } } },
      init: `window.__accountConfig = { stepUp: true };`,
    });
    await page.waitForSelector("[data-calib-start]");
    await page.evaluate(status);
    await page.click("[data-calib-start]");
    // Swedish has no phrase pairs: ten reading sentences.
    await page.waitForSelector("[data-calibration=recording]");
    expect(await page.textContent("[data-calib-progress]")).toBe("Sentence 1 of 10");
    expect(await page.isDisabled("[data-calib-finish]")).toBe(true); // no good speech yet
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=judged]");
    await set(page, { __duration: 29.9 });
    await page.click("[data-calib-finish]");
    await page.waitForSelector("[data-calibration=review] [data-too-short]");
    expect(await accountCalls(page, "prepareVoice")).toEqual([]);
    expect(await page.isDisabled("[data-calib-save]")).toBe(true);

    // Read again, long enough this time; the save asks for the second factor, then saves with the same name.
    await set(page, { __duration: 30 });
    await page.click("[data-calib-redo]");
    await page.waitForSelector("[data-calibration=recording]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-calibration][data-sub=judged]");
    await page.click("[data-calib-finish]");
    await page.waitForSelector("[data-calibration=review]");
    await page.fill("[data-calibration=review] input:not([type=checkbox])", "Work voice");
    await page.click("[data-calib-save]");
    await page.waitForSelector("[data-step-up] [data-code-form] input");
    await page.fill("[data-step-up] [data-code-form] input", "123456");
    await page.waitForSelector("[data-calibration=done]");
    const clones = (await accountCalls(page, "cloneVoice")) as { name: string }[];
    expect(clones.map((c) => c.name)).toEqual(["Work voice", "Work voice"]);
    expect(await accountCalls(page, "verifyMfa")).toEqual(["123456"]);
    expect(await accountCalls(page, "setVoiceChoice")).toEqual(["own"]);
  });
});

describe("speaker enrolment", () => {
  const script = (voiceFrom: number, voiceTo: number, duration: number) => `(() => {
    const w = window;
    w.__stub.answers.calib_start = () => { w.__t0 = Date.now(); return { device: "USB", raw: false, engineRunning: false }; };
    w.__stub.answers.calib_status = () => { const s = (Date.now() - w.__t0) / 1000;
      return { recording: true, elapsedS: s, levelDb: -30, peakDb: -24, clip: false,
        voice: s >= ${voiceFrom} && s < ${voiceTo}, reading: null }; };
    w.__stub.answers.calib_stop = () => ({ device: "USB", durationS: ${duration}, speechS: 0, reading: null });
    w.__stub.answers.calib_wav = { __bytes: 2000 };
  })()`;

  async function card(voiceFrom: number, voiceTo: number, duration: number, enroll = "ok") {
    const page = await open("tests/gallery/soundcheck.html?view=enrol&lang=en", {
      label: "main",
      init: `window.__accountConfig = { enroll: "${enroll}" };`,
      ready: "[data-enrol-start]",
    });
    await page.evaluate(script(voiceFrom, voiceTo, duration));
    // The microphone's name as the user knows it: the part in brackets, without its index.
    expect(await page.textContent("[data-mic-enroll]")).toContain("this microphone (USB Audio)");
    await page.click("[data-enrol-start]");
    await page.waitForSelector("[data-mic-enroll=recording]");
    return page;
  }
  const state = (page: Page) => page.getAttribute("[data-mic-enroll]", "data-mic-enroll");

  it("keeps recording after a short reading until 12 s, then says it was too short", async () => {
    const page = await card(0.2, 2.7, 2.9);
    await run(page, 11_500);
    expect(await state(page)).toBe("recording");
    expect(await calls(page, "calib_stop")).toEqual([]);
    await run(page, 700);
    await page.waitForSelector("[data-mic-enroll=short]");
    expect(await accountCalls(page, "enrollSpeaker")).toEqual([]);
    expect(await page.textContent("[data-mic-enroll]")).toContain("That was too short.");
  });

  it("finishes early on a 1.2 s pause after 4 s of voice, and enrols the microphone with the filter on", async () => {
    const page = await card(0.3, 4.5, 5.7);
    await run(page, 5400);
    expect(await state(page)).toBe("recording");
    await run(page, 500);
    await page.waitForSelector("[data-mic-enroll=done]");
    expect(await accountCalls(page, "enrollSpeaker")).toEqual([
      expect.objectContaining({
        type: "audio/wav",
        durationS: 5.7,
        source: "desktop_new_mic",
        filterOn: true,
        device: "12- Microphone (USB Audio)",
      }),
    ]);
    await run(page, 900);
    await page.waitForSelector("main[data-ended=done]");
  });

  it("reads a refusal for too little voice as too short, anything else as an error", async () => {
    for (const [answer, shown] of [
      ["too_little_voice", "short"],
      ["unavailable", "error"],
    ]) {
      const page = await card(0.3, 4.5, 5.7, answer);
      await run(page, 6000);
      await page.waitForSelector(`[data-mic-enroll=${shown}]`);
      expect(await page.textContent("[data-enrol-start]")).toBe("Try again");
    }
  });
});

describe("voice recorder", () => {
  const script = (elapsedAtStop: number) => `(() => {
    const w = window;
    w.__stub.answers.calib_start = () => { w.__t0 = Date.now(); return { device: "USB", raw: false, engineRunning: false }; };
    w.__stub.answers.calib_status = () => ({ recording: true, elapsedS: (Date.now() - w.__t0) / 1000, levelDb: -28,
      peakDb: -20, clip: false, voice: true, reading: null });
    w.__stub.answers.calib_stop = () => ({ device: "USB", durationS: ${elapsedAtStop}, speechS: 20, reading: null });
    w.__stub.answers.calib_wav = { __bytes: 9644 };
  })()`;

  it("stops by itself at 60 s, and records through the native recorder", async () => {
    const page = await open("tests/gallery/soundcheck.html?view=recorder&lang=ja", {
      label: "main",
      init: `window.__accountConfig = { prepared: { recordingId: "rec-1", cleaned: false, quality: { grade: "good", snr_db: 30 }, qualityAfter: null, afterUrl: null } };`,
      ready: "[data-recorder-start]",
    });
    await page.evaluate(script(60));
    await page.click("[data-recorder-start]");
    await page.waitForSelector("[data-recorder=recording]");
    expect(await calls(page, "calib_start")).toEqual([{ holdMic: false }]);
    await run(page, 59_000);
    expect(await calls(page, "calib_stop")).toEqual([]);
    await run(page, 1100);
    await page.waitForSelector("[data-recorder=recorded]");
    expect(await calls(page, "calib_wav")).toHaveLength(1);
    expect(await accountCalls(page, "prepareVoice")).toEqual([
      expect.objectContaining({ type: "audio/wav", size: 9644, durationS: 60, language: "ja" }),
    ]);
    // The web application's reading of the sample is the one shown.
    expect(await page.textContent("[data-recorder]")).toContain("Sounds great! Your voice is clear.");
    await page.click("[data-recorder-save]");
    await page.waitForSelector("[data-recorder=done]");
    expect(await accountCalls(page, "cloneVoice")).toEqual([expect.objectContaining({ recordingId: "rec-1" })]);
  });

  it("records once for a double press, and lets the native take go once the WAV is kept", async () => {
    const page = await open("tests/gallery/soundcheck.html?view=recorder&lang=en", {
      label: "main",
      ready: "[data-recorder-start]",
    });
    await page.evaluate(script(31));
    await page.evaluate(() => {
      const b = document.querySelector<HTMLButtonElement>("[data-recorder-start]")!;
      b.click();
      b.click();
    });
    await page.waitForSelector("[data-recorder=recording]");
    await run(page, 31_000);
    await page.click("[data-recorder-stop]");
    await page.waitForSelector("[data-recorder=recorded]");
    const order = await page.evaluate(() =>
      (window as unknown as Win).__stub.calls
        .map((c) => c.cmd)
        .filter((c) => c === "calib_start" || c === "calib_stop" || c === "calib_wav" || c === "calib_cancel"),
    );
    expect(order).toEqual(["calib_start", "calib_stop", "calib_wav", "calib_cancel"]);
  });

  it("takes turns at the microphone with the microphone test", async () => {
    const page = await open("tests/gallery/soundcheck.html?view=both&lang=en", {
      label: "main",
      ready: "[data-recorder-start]",
    });
    await page.evaluate(script(31));
    await page.evaluate(() => {
      const w = window as unknown as Win;
      w.__stub.answers.calib_end = {
        idx: 0,
        durationS: 4.5,
        speechS: 3,
        voiceDb: -20,
        noiseDb: -60,
        verdict: "good",
        blocksDb: [-20],
      };
    });
    await page.click("[data-mic-test-start]");
    await page.waitForSelector("[data-mic-test=noise]");
    expect(await page.isDisabled("[data-recorder-start]")).toBe(true);
    await run(page, 7000);
    await page.waitForSelector("[data-mic-test=result]");
    expect(await page.isDisabled("[data-recorder-start]")).toBe(false);

    await page.click("[data-recorder-start]");
    await page.waitForSelector("[data-recorder=recording]");
    expect(await page.isDisabled("[data-mic-test-start]")).toBe(true);
    expect(await page.isDisabled("[data-mic-echo]")).toBe(true);
    // Leaving the recorder in the middle of a recording cancels it and frees the microphone.
    await page.click("[data-hide-recorder]");
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>("[data-mic-test-start]")!.disabled);
    expect(await calls(page, "calib_cancel")).toHaveLength(1);
  });

  it("a recording under 30 s is not sent for checking and cannot be saved", async () => {
    const page = await open("tests/gallery/soundcheck.html?view=recorder&lang=en", {
      label: "main",
      ready: "[data-recorder-start]",
    });
    await page.evaluate(script(29.9));
    await page.click("[data-recorder-start]");
    await page.waitForSelector("[data-recorder=recording]");
    await run(page, 30_000);
    await page.click("[data-recorder-stop]");
    await page.waitForSelector("[data-recorder=recorded]");
    expect(await page.textContent("[data-too-short]")).toBe("Record at least 30 s.");
    expect(await accountCalls(page, "prepareVoice")).toEqual([]);
    expect(await page.isDisabled("[data-recorder-save]")).toBe(true);
  });
});
