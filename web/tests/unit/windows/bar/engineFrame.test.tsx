import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { EngineStore, type EnginePort, type EngineSnapshot } from "../../../../src/features/engine/engineStore";
import { useEngineSelection } from "../../../../src/features/engine/useEngineState";
import { sameFrame } from "../../../../src/windows/bar/engine/engineFrame";

type Handler = (p: unknown) => void;

/** The native side as the store sees it: events fired by the test, get_state answering `state`. */
function nativeSide() {
  const handlers = new Map<string, Handler>();
  const side = {
    state: { status: "idle" } as Record<string, unknown>,
    fire: (name: string, payload: unknown) => act(() => handlers.get(name)!(payload)),
    port: (): EnginePort => {
      const on = (name: string) => (h: Handler) => {
        handlers.set(name, h);
        return Promise.resolve(() => void handlers.delete(name));
      };
      return {
        inShell: true,
        getState: async () => structuredClone(side.state),
        start: async () => ({}),
        stop: async () => ({}),
        startSala: async () => ({}),
        onState: on("state"),
        onSession: on("session"),
        onEvent: on("event") as EnginePort["onEvent"],
        onLog: on("log") as EnginePort["onLog"],
        onAlert: on("alert") as EnginePort["onAlert"],
        onPtt: on("ptt") as EnginePort["onPtt"],
        now: () => Date.now(),
        preview: () => null,
      };
    },
  };
  return side;
}

let native: ReturnType<typeof nativeSide>;
let store: EngineStore;
beforeEach(() => {
  vi.useFakeTimers();
  native = nativeSide();
  store = new EngineStore(native.port());
});
afterEach(() => {
  store.detach();
  vi.useRealTimers();
});

/** Renders a view holding a selection of the store; returns how often it rendered and what it holds. */
function view<T>(select: (s: EngineSnapshot) => T, same: (a: T, b: T) => boolean) {
  const seen = { renders: 0, value: null as T | null };
  function Probe() {
    seen.value = useEngineSelection(select, same, store);
    seen.renders++;
    return null;
  }
  render(<Probe />);
  return seen;
}

const running = (extra: Record<string, unknown>) => ({ status: "running", micDb: -30, outSentS: 1, ...extra });
const poll = () => act(() => vi.advanceTimersByTimeAsync(300));
/** The first read of get_state (idle) is answered before the test's events. */
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("the bar's frame of the engine picture", () => {
  it("renders for what it shows; captions, partials and the poll's levels and counters leave it as it was", async () => {
    const frame = view((s) => s, sameFrame);
    await settle();
    native.state = running({});
    native.fire("state", running({}));
    native.fire("session", { direction: "out", state: "ready", src: "pt", dst: "en" });
    await poll();
    const shown = frame.renders;
    const held = frame.value;

    native.fire("event", { direction: "out", event: { type: "partial", text: "olá" } });
    native.fire("event", { direction: "out", event: { type: "sentence", seq: 1, src: "olá", dst: "hello" } });
    native.state = running({ micDb: -12, micLevel: 0.2, outSentS: 2.4, underruns: 1, warnings: [] });
    await poll();
    await poll();
    expect(store.getSnapshot().state.micDb).toBe(-12);
    expect(store.getSnapshot().sentences).toHaveLength(1);
    expect(frame.renders).toBe(shown);
    expect(frame.value).toBe(held);

    native.state = running({ micDb: -12, micIssue: { kind: "silent", device: "mic", wanted: "" } });
    await poll();
    expect(frame.renders).toBe(shown + 1);
    expect(frame.value!.state.micIssue?.kind).toBe("silent");
    native.fire("state", { status: "idle" });
    expect(frame.value!.state.status).toBe("idle");
  });

  it("a view of the sentences renders once per sentence and not for partials or polls", async () => {
    const sentences = view((s) => s.sentences, Object.is);
    await settle();
    native.state = running({});
    native.fire("state", running({}));
    const before = sentences.renders;
    for (let i = 1; i <= 3; i++) {
      native.fire("event", { direction: "out", event: { type: "partial", text: `frase ${i}` } });
      native.state = running({ micDb: -30 + i });
      await poll();
      native.fire("event", {
        direction: "out",
        event: { type: "sentence", seq: i, src: `frase ${i}`, dst: `sentence ${i}` },
      });
    }
    expect(sentences.renders - before).toBe(3);
    expect(sentences.value!.map((s) => s.dst)).toEqual(["sentence 3", "sentence 2", "sentence 1"]);
  });
});
