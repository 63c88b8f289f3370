// The bar's action table as the bar builds it: one record per id across the
// bar and its features, the Escape chain, and other windows' requests through
// the shared storage running actions by id.
import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  barActions,
  escapeStep,
  useIslandPopRequests,
  type BarActionInputs,
} from "../../../../src/windows/bar/actions/barActions";
import { pluginActions } from "../../../../src/windows/bar/plugins";
import { ISLAND_POP_KEY } from "../../../../src/features/preferences";

describe("the table", () => {
  it("names each action once across the bar and its features, and gives a key or a request to one action only", () => {
    const noop = () => {};
    const inputs = {
      engine: { restart: noop, dismissLangSuggest: noop, langSuggest: "" },
      issue: { cancel: noop },
      power: { power: noop, signIn: noop },
      island: { toggle: noop, collapse: noop, expand: noop },
      surfaces: { openSurface: noop, setPop: noop, setPanel: noop },
      tour: { start: noop, tour: { next: noop, finish: noop } },
      updates: { install: noop, later: noop, fromNotification: noop },
      duties: { call: { dismiss: noop }, meeting: { focus: noop, leave: noop }, agenda: { soon: null } },
      settings: { monitor: { enabled: false } },
    } as unknown as BarActionInputs;
    const all = [...barActions(inputs), ...pluginActions];
    const ids = all.map((a) => a.id);
    expect(ids.filter((id, i) => ids.indexOf(id) !== i)).toEqual([]);
    const keys = all.flatMap((a) => (a.shortcut ? [JSON.stringify(a.shortcut)] : []));
    expect(keys.filter((k, i) => keys.indexOf(k) !== i)).toEqual([]);
    const requests = all.flatMap((a) => a.requests ?? []);
    expect(requests.filter((r, i) => requests.indexOf(r) !== i)).toEqual([]);
    // The tray's requests reach the bar through the table.
    expect(requests).toEqual(
      expect.arrayContaining(["vt://settings-shown", "vt://settings-panel", "vt://phone-open", "vt://create-room"]),
    );
  });

  it.each([
    [{ tourTip: true, panel: true, settingsPanel: true, expanded: true }, "tour"],
    [{ tourTip: false, panel: true, settingsPanel: true, expanded: true }, "panel"],
    [{ tourTip: false, panel: false, settingsPanel: true, expanded: true }, "settings"],
    [{ tourTip: false, panel: false, settingsPanel: false, expanded: true }, "collapse"],
    [{ tourTip: false, panel: false, settingsPanel: false, expanded: false }, "hide"],
  ])("Escape with %j: %s", (p, want) => expect(escapeStep(p)).toBe(want));
});

describe("requests of other windows", () => {
  const ask = (value: string) => {
    localStorage.setItem(ISLAND_POP_KEY, value);
    window.dispatchEvent(new StorageEvent("storage", { key: ISLAND_POP_KEY, newValue: value }));
  };

  it("runs the tour or the voice page by id and takes the request; anything else stays", () => {
    const runs: string[] = [];
    const hook = renderHook(() => useIslandPopRequests({ run: (id) => runs.push(id) }));
    ask("tour:1");
    expect(localStorage.getItem(ISLAND_POP_KEY)).toBeNull();
    ask("lang:2");
    ask("other:3");
    expect(runs).toEqual(["tour.start", "lang.voice"]);
    expect(localStorage.getItem(ISLAND_POP_KEY)).toBe("other:3");
    hook.unmount();
    ask("tour:4");
    expect(runs).toHaveLength(2);
  });
});
