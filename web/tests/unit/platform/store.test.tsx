import { describe, expect, it, vi } from "vitest";
import { StrictMode, useLayoutEffect, useState } from "react";
import { act, render } from "@testing-library/react";
import { createStore, listenerSet, sameFields, useStore, type ReadableStore } from "../../../src/platform/store";

interface Page {
  count: number;
  items: string[];
  other: number;
}

const page = () => createStore<Page>({ count: 0, items: ["a", "b", "c"], other: 0 });

/** A view holding `read` of the store; counts its renders and keeps what it last showed. */
function probe<T>(read: () => T) {
  const seen = { renders: 0, value: undefined as T | undefined };
  function Probe() {
    seen.value = read();
    seen.renders++;
    return null;
  }
  return { seen, Probe };
}

/** A store that counts the starts and stops of what feeds it. */
function fed() {
  const feed = { starts: 0, stops: 0 };
  const s = createStore(0, {
    start: () => {
      feed.starts++;
      return () => void feed.stops++;
    },
  });
  return { feed, s };
}

describe("createStore", () => {
  it("tells its listeners of a new value only, and each removal takes its own listener", () => {
    const s = createStore(1);
    const heard: string[] = [];
    const offA = s.subscribe(() => heard.push(`a${s.getSnapshot()}`));
    s.subscribe(() => heard.push(`b${s.getSnapshot()}`));
    s.set(1);
    s.set((n) => n + 1);
    offA();
    offA();
    s.set(3);
    expect(heard).toEqual(["a2", "b2", "b3"]);
  });

  it("starts what feeds it with the first listener, stops it with the last, and starts it again", () => {
    const { feed, s } = fed();
    const off1 = s.subscribe(() => {});
    const off2 = s.subscribe(() => {});
    expect(feed).toEqual({ starts: 1, stops: 0 });
    off1();
    off1();
    expect(feed).toEqual({ starts: 1, stops: 0 });
    off2();
    expect(feed).toEqual({ starts: 1, stops: 1 });
    s.subscribe(() => {})();
    expect(feed).toEqual({ starts: 2, stops: 2 });
  });
});

describe("listenerSet", () => {
  it("a listener that throws keeps none of the others from hearing, and its error is reported", () => {
    const set = listenerSet<[string]>();
    const heard: string[] = [];
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    set.add((k) => heard.push(`1${k}`));
    set.add(() => {
      throw new Error("broken");
    });
    // One that removes a later one and adds another as it hears: the notice goes to those there when it began.
    let offLast = () => {};
    set.add((k) => {
      heard.push(`3${k}`);
      offLast();
      if (k === "x") set.add((k2) => heard.push(`late${k2}`));
    });
    offLast = set.add((k) => heard.push(`4${k}`));
    expect(() => set.emit("x")).not.toThrow();
    expect(heard).toEqual(["1x", "3x", "4x"]);
    expect(String(reported.mock.calls[0]?.[0])).toContain("broken");
    heard.length = 0;
    set.emit("y");
    expect(heard).toEqual(["1y", "3y", "latey"]);
    reported.mockRestore();
  });
});

describe("useStore", () => {
  it("renders again for what the view selects, not for the store's other changes", () => {
    const s = page();
    const { seen, Probe } = probe(() => useStore(s, (p) => p.count));
    render(<Probe />);
    const first = seen.renders;
    act(() => s.set((p) => ({ ...p, other: p.other + 1 })));
    act(() => s.set((p) => ({ ...p, items: [...p.items] })));
    expect(seen.renders).toBe(first);
    act(() => s.set((p) => ({ ...p, count: 5 })));
    expect(seen).toEqual({ renders: first + 1, value: 5 });
  });

  it("keeps the held selection while `same` finds the new one equal, and takes a different one", () => {
    const s = page();
    const select = (p: Page) => ({ count: p.count, first: p.items[0] });
    const { seen, Probe } = probe(() => useStore(s, select, sameFields));
    render(<Probe />);
    const held = seen.value;
    const renders = seen.renders;
    act(() => s.set((p) => ({ ...p, items: ["a", "z"], other: 9 })));
    expect(seen.value).toBe(held);
    expect(seen.renders).toBe(renders);
    act(() => s.set((p) => ({ ...p, items: ["q"] })));
    expect(seen.value).toEqual({ count: 0, first: "q" });
    expect(seen.renders).toBe(renders + 1);
  });

  it("applies a selector that reads the view's props at once, though the store has not changed", () => {
    const s = page();
    function Item({ at }: { at: number }) {
      return <span data-testid="item">{useStore(s, (p) => p.items[at])}</span>;
    }
    const { getByTestId, rerender } = render(<Item at={0} />);
    expect(getByTestId("item").textContent).toBe("a");
    rerender(<Item at={2} />);
    expect(getByTestId("item").textContent).toBe("c");
  });

  it("an equal selection from a new selector keeps the object the view held", () => {
    const s = page();
    const seen: object[] = [];
    function View({ n }: { n: number }) {
      seen.push(useStore(s, (p) => ({ count: p.count + n * 0 }), sameFields));
      return null;
    }
    const { rerender } = render(<View n={1} />);
    rerender(<View n={2} />);
    expect(seen.length).toBeGreaterThanOrEqual(2);
    expect(seen.at(-1)).toBe(seen[0]);
  });

  it("sees a change made before its subscription began (no torn or lost value)", () => {
    const s = page();
    // A sibling's layout effect runs after the view rendered and before it subscribed.
    function Changer() {
      useLayoutEffect(() => s.set((p) => ({ ...p, count: 7 })), []);
      return null;
    }
    function Count() {
      return <span data-testid="n">{useStore(s, (p) => p.count)}</span>;
    }
    const { getByTestId } = render(
      <>
        <Count />
        <Changer />
      </>,
    );
    expect(getByTestId("n").textContent).toBe("7");
  });

  it("leaves no listener behind as views go, under strict mode's double mount too", () => {
    const { feed, s } = fed();
    let listeners = 0;
    const counted: ReadableStore<number> = {
      getSnapshot: s.getSnapshot,
      subscribe: (l) => {
        listeners++;
        const off = s.subscribe(l);
        return () => {
          listeners--;
          off();
        };
      },
    };
    function View() {
      return <>{useStore(counted)}</>;
    }
    function Two() {
      const [on, setOn] = useState(true);
      toggle = () => setOn((v) => !v);
      return on ? (
        <>
          <View />
          <View />
        </>
      ) : null;
    }
    let toggle = () => {};
    const { container, unmount } = render(
      <StrictMode>
        <Two />
      </StrictMode>,
    );
    expect(listeners).toBe(2);
    act(() => s.set(4));
    expect(container.textContent).toBe("44");
    act(() => toggle());
    expect(listeners).toBe(0);
    expect(feed.starts).toBe(feed.stops);
    act(() => toggle());
    expect(listeners).toBe(2);
    unmount();
    expect(listeners).toBe(0);
    expect(feed.starts).toBe(feed.stops);
  });

  it("follows a new store given to the same view", () => {
    const a = createStore("a");
    const b = createStore("b");
    function View({ s }: { s: ReadableStore<string> }) {
      return <>{useStore(s)}</>;
    }
    const { container, rerender } = render(<View s={a} />);
    rerender(<View s={b} />);
    expect(container.textContent).toBe("b");
    act(() => a.set("a2"));
    expect(container.textContent).toBe("b");
    act(() => b.set("b2"));
    expect(container.textContent).toBe("b2");
  });
});
