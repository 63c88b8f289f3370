import { describe, expect, it } from "vitest";
import { render, renderHook, screen } from "@testing-library/react";
import { VoiceMeter } from "../../../src/ui/meter/VoiceMeter";
import { historyBars } from "../../../src/ui/meter/history";
import { useMeter } from "../../../src/ui/meter/useMeter";
import { MeterModel, fillRatio } from "../../../src/ui/meter/meterModel";

describe("VoiceMeter", () => {
  it.each<[string, number, string]>([
    ["ok", -30, "Sounds good"],
    ["low", -46, "Low"],
  ])("labels the %s state and reports the level as a meter", (state, db, label) => {
    const m = new MeterModel();
    for (let t = 0; t <= 4000; t += 50) m.push({ levelDb: db, voice: true }, t);
    render(<VoiceMeter reading={m.last} device="USB Mic" />);
    const meter = screen.getByRole("meter");
    expect(meter.dataset.voiceMeter).toBe(state);
    expect(meter.getAttribute("aria-valuenow")).toBe(String(Math.round(fillRatio(db) * 100)));
    expect(meter.getAttribute("aria-valuetext")).toBe(label);
    expect(screen.getByTitle("USB Mic")).toBeTruthy();
  });

  it("shows tips for low, hot, noise and dead only, in full size", () => {
    const reading = { state: "hot" as const, fill: 0.9, fillDb: -6, peak: 1, peakClip: true, history: [] };
    const { rerender } = render(<VoiceMeter reading={reading} />);
    expect(screen.getByText("Move the microphone a little further away.")).toBeTruthy();
    rerender(<VoiceMeter reading={reading} size="compact" />);
    expect(screen.queryByText("Move the microphone a little further away.")).toBeNull();
    rerender(<VoiceMeter reading={{ ...reading, state: "ok" }} />);
    expect(screen.getByRole("meter").textContent).toBe("Sounds goodsilencelowgoodtoo loud");
  });

  it("without a reading and with an off text only that text shows", () => {
    render(<VoiceMeter reading={null} off="Turn on translation or click Test to measure." />);
    const meter = screen.getByRole("meter");
    expect(meter.dataset.voiceMeter).toBe("off");
    expect(meter.getAttribute("aria-valuenow")).toBe("0");
    expect(meter.textContent).toBe("Turn on translation or click Test to measure.");
  });

  it("hides the peak marker while dead", () => {
    const { container } = render(
      <VoiceMeter reading={{ state: "dead", fill: 0, fillDb: -90, peak: 0, peakClip: false, history: [] }} />,
    );
    expect(container.querySelector("[data-meter-peak]")).toBeNull();
  });
});

describe("history bars", () => {
  it("lays out bars by band, clipped bins hot at -2 dB, fading from 0.35", () => {
    const bars = historyBars([-90, -45, -20, 1], 40, 30, false, true);
    expect(bars.map((b) => b.band)).toEqual(["sil", "low", "ok", "hot"]);
    expect(bars[0]).toMatchObject({ x: 0.5, w: 8.5, h: 1.5, alpha: 0.35 });
    expect(bars[3]!.h).toBeCloseTo(fillRatio(-2) * 30, 6);
    expect(bars[3]!.y).toBeCloseTo(30 - fillRatio(-2) * 30, 6);
    expect(historyBars([-20], 10, 20, true, false)[0]).toMatchObject({ y: (20 - fillRatio(-20) * 20) / 2, alpha: 1 });
    expect(historyBars([-20], 0, 20, true, false)).toEqual([]);
  });
});

describe("useMeter", () => {
  it("feeds while active and resets when the input stops", () => {
    const sample = { levelDb: -30, voice: true };
    const { result, rerender } = renderHook(({ s, on }) => useMeter(s, on), {
      initialProps: { s: sample as typeof sample | null, on: true },
    });
    expect(result.current?.fillDb).toBe(-30);
    rerender({ s: null, on: true });
    expect(result.current).toBeNull();
    rerender({ s: { levelDb: -60, voice: false }, on: true });
    expect(result.current?.state).toBe("wait");
    rerender({ s: { levelDb: -60, voice: false }, on: false });
    expect(result.current).toBeNull();
  });
});
