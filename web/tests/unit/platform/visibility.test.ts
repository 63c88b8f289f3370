import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { usePageVisible } from "../../../src/platform/visibility";

// A shell whose window state the test sets, and the document's own state.
function fakeShell(shown: boolean | null) {
  let state = shown;
  const handlers = new Set<() => void>();
  Object.defineProperty(window, "__VELMORA__", {
    configurable: true,
    value: {
      window: {
        isShown: () => state,
        onShown: (h: () => void) => {
          handlers.add(h);
          return Promise.resolve(() => handlers.delete(h));
        },
      },
    },
  });
  return {
    tell(v: boolean) {
      state = v;
      handlers.forEach((h) => h());
    },
    listeners: () => handlers.size,
  };
}
function documentState(v: "visible" | "hidden") {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(v);
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { __VELMORA__?: unknown }).__VELMORA__;
});

describe("usePageVisible", () => {
  it.each([
    // The shell's word wins over a document left "hidden" after its window was shown.
    { shell: true, doc: "hidden", visible: true },
    { shell: false, doc: "visible", visible: false },
    // Before the shell has said anything, and outside the application, the document decides.
    { shell: null, doc: "hidden", visible: false },
    { shell: null, doc: "visible", visible: true },
  ] as const)("shell $shell, document $doc: $visible", ({ shell, doc, visible }) => {
    fakeShell(shell);
    documentState(doc);
    const { result } = renderHook(() => usePageVisible());
    expect(result.current).toBe(visible);
  });

  it("follows the shell's word that the window was shown, and lets go of it when unmounted", async () => {
    const shell = fakeShell(false);
    documentState("hidden");
    const { result, unmount } = renderHook(() => usePageVisible());
    await act(async () => {});
    expect(result.current).toBe(false);
    act(() => shell.tell(true));
    expect(result.current).toBe(true);
    unmount();
    expect(shell.listeners()).toBe(0);
  });
});
