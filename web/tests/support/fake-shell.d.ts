import type { ShellApi } from "../../src/platform/shell";

export type FakeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeShell {
  calls: ({ cmd: string; args: Record<string, unknown> | undefined } | { listen: string })[];
  answers: Record<string, FakeAnswer>;
  windowOps: { op: string; args: unknown[] }[];
  emitted: { label?: string; event: string; payload: unknown }[];
  /** The bell's list as the native side keeps it: `notifications_update` answers and broadcasts it. */
  notifications: { id: string; kind: string; at: number; read: boolean; params: Record<string, string> }[];
  /** What the pages stored with `kv_set`, as the native vault keeps it (the three commands' default answers). */
  vault: Map<string, string>;
  fire(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  commands(cmd: string): (Record<string, unknown> | undefined)[];
  api: ShellApi;
}

export const DEFAULT_APP_INFO: Record<string, unknown>;
export function createFakeShell(config?: { answers?: Record<string, FakeAnswer>; label?: string }): FakeShell;
