// "Only my voice": the microphone's name as the user knows it, when the
// enrolment recording ends, and the filter's state hook.
import { describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { cleanDeviceName, EnrolWatch, tooShortToEnrol, useSpeakerFilter } from "../../../../src/features/speaker";
import type { SpeakerFilter } from "../../../../src/platform/backend/records";

describe("device name", () => {
  it.each([
    ["", ""],
    ["  Built-in Microphone  ", "Built-in Microphone"],
    ["Microphone (USB Audio Device)", "USB Audio Device"],
    ["Microphone (2- USB Audio Device)  ", "USB Audio Device"],
    ["12- Headset Mic", "Headset Mic"],
    ["Microphone ()", "Microphone ()"],
    ["Mic (12- )", "Mic (12- )"],
    ["3-Mic", "Mic"],
    ["Headset (Jabra Evolve 20)", "Jabra Evolve 20"],
    [null, ""],
  ])("%j reads %j", (name, want) => {
    expect(cleanDeviceName(name)).toBe(want);
  });
});

describe("enrolment recording", () => {
  /** 100 ms steps of voice (1) or silence (0); the second at which it finished, or null. */
  function finishAt(pattern: string): number | null {
    const w = new EnrolWatch();
    for (let i = 0; i < pattern.length; i++) if (w.tick(pattern[i] === "1", (i + 1) / 10)) return (i + 1) / 10;
    return null;
  }
  it.each<[string, string, number | null]>([
    ["2.5 s of reading, then nothing: on to 12 s", "1".repeat(25) + "0".repeat(200), 12],
    ["4 s of voice, then 1.2 s of silence: early", "1".repeat(40) + "0".repeat(20), 5.2],
    [
      "pauses before 1.5 s of voice do not count",
      "0".repeat(15) + "1".repeat(10) + "0".repeat(30) + "1".repeat(40) + "0".repeat(12),
      10.7,
    ],
    ["voice that never pauses: 12 s", "1".repeat(130), 12],
  ])("%s", (_n, pattern, want) => {
    expect(finishAt(pattern)).toBe(want);
  });

  it("a recording under 3 s or with under 4 s of voice is too short", () => {
    expect(tooShortToEnrol(2.9, 5000)).toBe(true);
    expect(tooShortToEnrol(5, 3900)).toBe(true);
    expect(tooShortToEnrol(3, 4000)).toBe(false);
  });
});

const state = (p: Partial<SpeakerFilter>): SpeakerFilter => ({
  shown: true,
  on: false,
  enrolled: false,
  mode: "off",
  ...p,
});

describe("filter state", () => {
  function account(profile: SpeakerFilter | null, answer: SpeakerFilter | null = null) {
    return {
      user: { id: "u1" },
      speakerProfile: vi.fn(async () => profile),
      setSpeakerFilter: vi.fn(async () => answer),
    };
  }

  it("switching on a microphone that is not enrolled asks for the enrolment without the back end", async () => {
    const a = account(state({ enrolled: false }));
    const { result } = renderHook(() =>
      useSpeakerFilter({ account: a, device: " USB Mic ", enabled: true, ticketState: null }),
    );
    await waitFor(() => expect(result.current.state).not.toBeNull());
    expect(a.speakerProfile).toHaveBeenCalledWith("USB Mic");
    await expect(result.current.turnOn()).resolves.toBe("enroll");
    expect(a.setSpeakerFilter).not.toHaveBeenCalled();
  });

  it("switching on an enrolled one answers by the new state", async () => {
    for (const [answer, want] of [
      [state({ enrolled: true, on: true, mode: "drop" }), "on"],
      [state({ enrolled: true, on: false }), "failed"],
      [state({ enrolled: false }), "enroll"],
      [null, "failed"],
    ] as const) {
      const a = account(state({ enrolled: true }), answer);
      const { result } = renderHook(() =>
        useSpeakerFilter({ account: a, device: "USB Mic", enabled: true, ticketState: null }),
      );
      await waitFor(() => expect(result.current.state).not.toBeNull());
      let got = "";
      await act(async () => {
        got = await result.current.turnOn();
      });
      expect(got).toBe(want);
      expect(a.setSpeakerFilter).toHaveBeenCalledWith("USB Mic", true);
    }
  });

  it("switching off answers by the new state; a refusal leaves the filter on", async () => {
    for (const [answer, want, on] of [
      [state({ enrolled: true, on: false }), "off", false],
      [state({ enrolled: true, on: true, mode: "drop" }), "failed", true],
      [null, "failed", true],
      ["throws", "failed", true],
    ] as const) {
      const a = {
        ...account(state({ enrolled: true, on: true, mode: "drop" })),
        setSpeakerFilter: vi.fn(async () => {
          if (answer === "throws") throw new Error("offline");
          return answer;
        }),
      };
      const { result } = renderHook(() =>
        useSpeakerFilter({ account: a, device: "USB Mic", enabled: true, ticketState: null }),
      );
      await waitFor(() => expect(result.current.state).not.toBeNull());
      let got = "";
      await act(async () => {
        got = await result.current.turnOff();
      });
      expect([got, result.current.state?.on, result.current.busy]).toEqual([want, on, false]);
      expect(a.setSpeakerFilter).toHaveBeenCalledWith("USB Mic", false);
    }
  });

  it("a press while a request runs is busy, not a failure, and sends nothing", async () => {
    let release: (v: SpeakerFilter) => void = () => {};
    const a = {
      ...account(state({ enrolled: true })),
      setSpeakerFilter: vi.fn(() => new Promise<SpeakerFilter>((ok) => (release = ok))),
    };
    const { result } = renderHook(() =>
      useSpeakerFilter({ account: a, device: "USB Mic", enabled: true, ticketState: null }),
    );
    await waitFor(() => expect(result.current.state).not.toBeNull());
    let first: Promise<string> = Promise.resolve("");
    act(() => {
      first = result.current.turnOn();
    });
    expect(result.current.busy).toBe(true);
    // Either way round, the second press waits on nothing and sends nothing.
    for (const press of [result.current.turnOn, result.current.turnOff]) await expect(press()).resolves.toBe("busy");
    expect(a.setSpeakerFilter).toHaveBeenCalledTimes(1);

    await act(async () => release(state({ enrolled: true, on: true, mode: "drop" })));
    await expect(first).resolves.toBe("on");
    expect([result.current.busy, result.current.state?.on]).toEqual([false, true]);
  });

  it("keeps only the newest answer, takes the ticket's state, and knows nothing while disabled", async () => {
    let release: (v: SpeakerFilter) => void = () => {};
    const slow = new Promise<SpeakerFilter>((ok) => (release = ok));
    const a = {
      user: { id: "u1" },
      speakerProfile: vi.fn((device: string) =>
        device === "Old" ? slow : Promise.resolve(state({ on: true, enrolled: true })),
      ),
      setSpeakerFilter: vi.fn(async () => null),
    };
    let props = { account: a, device: "Old", enabled: true, ticketState: null as SpeakerFilter | null };
    const { result, rerender } = renderHook(() => useSpeakerFilter(props));
    props = { ...props, device: "New" };
    rerender();
    await waitFor(() => expect(result.current.state?.on).toBe(true));
    await act(async () => release(state({ on: false })));
    expect(result.current.state?.on).toBe(true);

    props = { ...props, ticketState: state({ on: false, enrolled: true, mode: "log" }) };
    rerender();
    expect(result.current.state?.mode).toBe("log");

    props = { ...props, enabled: false };
    rerender();
    expect(result.current.state).toBeNull();
  });
});
