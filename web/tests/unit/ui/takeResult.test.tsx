import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import {
  BeforeAfterPlayer,
  RecordingQualityNotice,
  TakeResult,
  TipsCard,
  type TakeVerdict,
} from "../../../src/ui/meter/TakeResult";

describe("TakeResult", () => {
  it.each<[TakeVerdict, string, string, boolean]>([
    ["good", "Good", "Good to go.", false],
    ["none", "We did not hear your voice", "Check the selected microphone and read it again.", true],
    ["cutEnd", "End got cut off", "Read the sentence to the end before stopping.", false],
  ])("%s: word, tip, play enabled unless none", (verdict, word, tip, playDisabled) => {
    render(<TakeResult verdict={verdict} blocksDb={[-30, -20]} length="3.2 s" />);
    const root = document.querySelector("[data-take-result]") as HTMLElement;
    expect(root.dataset.takeResult).toBe(verdict);
    expect(screen.getByText(word)).toBeTruthy();
    expect(screen.getByText(tip)).toBeTruthy();
    expect((document.querySelector("[data-take-play]") as HTMLButtonElement).disabled).toBe(playDisabled);
  });

  it("while playing: the playing word, redo disabled, no key hint on play", () => {
    const onRedo = vi.fn();
    render(
      <TakeResult
        verdict="low"
        blocksDb={[]}
        length="1 s"
        playing
        onRedo={onRedo}
        copy={{ play: "Listen", playing: "Playing…", redo: "Again", playKey: "P", redoKey: "R" }}
      />,
    );
    const play = document.querySelector("[data-take-play]") as HTMLButtonElement;
    const redo = document.querySelector("[data-take-redo]") as HTMLButtonElement;
    expect(play.textContent).toBe("Playing…");
    expect(redo.disabled).toBe(true);
    expect(redo.textContent).toBe("AgainR");
  });
});

describe("pieces beside the meter", () => {
  afterEach(() => vi.restoreAllMocks());

  it("TipsCard lists its tips under the title", () => {
    render(<TipsCard title="Tips" tips={["Closer", "Quieter"]} />);
    expect(screen.getAllByRole("listitem").map((l) => l.textContent)).toEqual(["Closer", "Quieter"]);
  });

  it.each<["good" | "fair" | "poor", string, boolean]>([
    ["good", "Great recording", false],
    ["fair", "Usable recording", false],
    ["poor", "Poor recording", true],
  ])("quality notice for %s", (grade, text, rerecord) => {
    const onRerecord = vi.fn();
    render(
      <RecordingQualityNotice
        quality={{ grade, issues: ["noise", "unknown"] }}
        copy={{
          good: "Great recording",
          fair: "Usable recording",
          poor: "Poor recording",
          issues: { noise: "Background noise" },
          rerecord: "Record again",
          canContinue: "You can continue anyway.",
        }}
        onRerecord={onRerecord}
      />,
    );
    expect(screen.getByRole("alert").textContent).toContain(text);
    expect(screen.queryByText("Background noise") !== null).toBe(grade !== "good");
    expect(screen.queryByRole("button", { name: "Record again" }) !== null).toBe(rerecord);
    if (rerecord) {
      fireEvent.click(screen.getByRole("button", { name: "Record again" }));
      expect(onRerecord).toHaveBeenCalled();
      expect(screen.getByText("Poor recording").tagName).toBe("STRONG");
    }
  });

  it("the before/after player plays one at a time from the start and pauses the playing one when pressed", () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("play"));
      return Promise.resolve();
    });
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("pause"));
    });
    const labels = { before: "Before", after: "After", play: "Play", pause: "Pause" };
    render(<BeforeAfterPlayer beforeUrl="a.wav" afterUrl="b.wav" labels={labels} />);
    pause.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Before" }));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Pause", "After"]);
    fireEvent.click(screen.getByRole("button", { name: "After" }));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Before", "Pause"]);
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Before", "After"]);
    expect(play).toHaveBeenCalledTimes(2);
  });

  it("a single address gives a single play button", () => {
    render(
      <BeforeAfterPlayer
        beforeUrl="a.wav"
        labels={{ before: "Before", after: "After", play: "Play", pause: "Pause" }}
      />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Play"]);
  });
});
