// The bar's action table at work: `run` by id for buttons and menus, the
// shortcuts on the page's key presses, and the native requests (the tray's
// menu, other windows) as subscriptions for the life of the page.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { inShell } from "../../../platform/bridge";
import { listen } from "../../../platform/events";
import { matchesShortcut, type BarControls, type TableAction } from "../../../ui/bar/plugin";

export function useActionTable(actions: readonly TableAction[], base: Omit<BarControls, "run">): BarControls {
  const table = useRef({ actions, base });
  table.current = { actions, base };

  const run = useCallback((id: string) => {
    const { actions, base } = table.current;
    const a = actions.find((x) => x.id === id);
    const bar = { ...base, run };
    if (a && (a.available?.(bar) ?? true)) a.run(bar);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { actions, base } = table.current;
      const bar = { ...base, run };
      const a = actions.find((x) => x.shortcut && matchesShortcut(x.shortcut, e) && (x.available?.(bar) ?? true));
      if (!a) return;
      if (a.shortcut!.ctrl || a.shortcut!.alt) e.preventDefault();
      a.run(bar);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [run]);

  const requests = actions.flatMap((a) => (a.requests ?? []).map((event) => `${event} ${a.id}`)).join("\n");
  useEffect(() => {
    if (!inShell || !requests) return;
    const offs: Promise<() => void>[] = requests.split("\n").map((line) => {
      const [event, id] = line.split(" ") as [string, string];
      return listen(event, () => run(id));
    });
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, [requests, run]);

  return useMemo(() => ({ ...base, run }), [base, run]);
}
