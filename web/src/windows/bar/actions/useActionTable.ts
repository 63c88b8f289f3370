// The bar's action table at work: `run` by id for buttons and menus, each
// action's label for the controls that show it, the shortcuts on the page's
// key presses, and the native requests (the tray's menu, other windows) as
// subscriptions for the life of the page.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { inShell } from "../../../platform/bridge";
import { listen } from "../../../platform/events";
import { uiText, type TextValues } from "../../../platform/i18n/locale";
import { matchesShortcut, type ActionId, type BarControls, type TableAction } from "../../../ui/bar/plugin";

/** The table as the views hold it: the same two functions for the life of the page. */
export type ActionTable = Pick<BarControls, "run" | "label">;

export function useActionTable(actions: readonly TableAction[], base: Omit<BarControls, "run" | "label">): BarControls {
  const table = useRef({ actions, base });
  table.current = { actions, base };

  // A declared id whose record is missing shows as itself, so that the gap is seen.
  const label = useCallback((id: ActionId, values?: TextValues) => {
    const a = table.current.actions.find((x) => x.id === id);
    return a ? uiText(a.label, values) : id;
  }, []);

  const run = useCallback(
    (id: ActionId) => {
      const { actions, base } = table.current;
      const a = actions.find((x) => x.id === id);
      const bar = { ...base, run, label };
      if (a && (a.available?.(bar) ?? true)) a.run(bar);
    },
    [label],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { actions, base } = table.current;
      const bar = { ...base, run, label };
      const a = actions.find((x) => x.shortcut && matchesShortcut(x.shortcut, e) && (x.available?.(bar) ?? true));
      if (!a) return;
      if (a.shortcut!.ctrl || a.shortcut!.alt) e.preventDefault();
      a.run(bar);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [run, label]);

  const requests = actions.flatMap((a) => (a.requests ?? []).map((event) => `${event} ${a.id}`)).join("\n");
  useEffect(() => {
    if (!inShell || !requests) return;
    const offs: Promise<() => void>[] = requests.split("\n").map((line) => {
      const [event, id] = line.split(" ") as [string, string];
      return listen(event, () => run(id as ActionId));
    });
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, [requests, run]);

  return useMemo(() => ({ ...base, run, label }), [base, run, label]);
}
