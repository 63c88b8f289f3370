// A stand-in for the shell's script interface in jsdom: commands answer from a
// table (or fail with a text), events are delivered by the test. Install it
// before the modules under test load (they read it once, at load).
import type { ShellApi, ShellEvent } from "../../../src/platform/shell";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeShell {
  calls: { command: string; args: Record<string, unknown> }[] = [];
  answers = new Map<string, Answer>();
  failures = new Map<string, string>();
  private handlers = new Map<string, Set<(ev: ShellEvent) => void>>();
  private nextId = 1;

  readonly api: ShellApi = {
    invoke: (command, args = {}) => {
      this.calls.push({ command, args });
      const fail = this.failures.get(command);
      if (fail !== undefined) return Promise.reject(fail);
      const a = this.answers.get(command);
      return Promise.resolve(
        typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : (a ?? null),
      );
    },
    listen: (event, handler) => {
      const set = this.handlers.get(event) ?? new Set();
      this.handlers.set(event, set);
      const h = handler as (ev: ShellEvent) => void;
      set.add(h);
      return Promise.resolve(() => void set.delete(h));
    },
    emit: (event, payload) => {
      this.deliver(event, payload);
      return Promise.resolve(null);
    },
    emitTo: () => Promise.resolve(null),
    window: {
      label: "main",
      startDragging: () => {
        this.calls.push({ command: "window.startDragging", args: {} });
        return Promise.resolve();
      },
      startResizeDragging: () => Promise.resolve(),
      setTitle: () => Promise.resolve(),
      hide: () => Promise.resolve(),
      show: () => Promise.resolve(),
      outerPosition: () => Promise.resolve({ x: 0, y: 0 }),
      currentMonitor: () => Promise.resolve(null),
      onMoved: () => Promise.resolve(() => {}),
    },
  };

  /** Sends an event to the page's subscribers. */
  deliver(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ event, id: this.nextId++, payload });
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  commands(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === name).map((c) => c.args);
  }

  install(): this {
    window.__VELMORA__ = this.api;
    return this;
  }
}
