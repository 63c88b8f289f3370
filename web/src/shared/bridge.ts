// The one way the views reach the native side. Views never name a command:
// they call a method here. Outside the application (a page opened in an
// ordinary browser) `inShell` is false and the views call nothing.
import { shellApi } from "./shell";

/** Fixed when the shared module loads: the bridge is injected before any page script. */
export const inShell: boolean = shellApi() !== undefined;

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const api = shellApi();
  if (!api) return Promise.reject("not in the application");
  return api.invoke(command, args) as Promise<T>;
}

export const NativeBridge = {
  appInfo: () => call<Record<string, unknown>>("app_info"),
} as const;
