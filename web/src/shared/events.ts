// Subscriptions to the native side's events and the two messages the windows
// pass between themselves.
import { shellApi, type Unlisten } from "./shell";

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const api = shellApi();
  if (!api) return Promise.resolve(() => {});
  return api.listen<T>(event, (ev) => handler(ev.payload));
}

export const NativeEvents = {} as const;
