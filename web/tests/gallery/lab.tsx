// The shared modules, handed to the browser tests on window.__lab. Built only
// by the test build.
import { inShell, NativeBridge, VcamBridge, wavFile } from "../../src/platform/bridge";
import { NativeEvents, broadcast } from "../../src/platform/events";
import { ShellWindow } from "../../src/platform/window";
import * as i18n from "../../src/platform/i18n/locale";
import { flagForCountry, flagForLanguage, FlagIcon } from "../../src/ui/flags";
import { mount } from "../../src/ui/mount";

declare global {
  interface Window {
    __lab: unknown;
  }
}

window.__lab = {
  inShell,
  NativeBridge,
  VcamBridge,
  wavFile,
  NativeEvents,
  broadcast,
  ShellWindow,
  i18n,
  flagForLanguage,
  flagForCountry,
};

const params = new URLSearchParams(location.search);
mount(
  <main data-lab className="flex gap-2 p-4">
    {(params.get("flags") ?? "")
      .split(",")
      .filter(Boolean)
      .map((f, i) => {
        const [kind, value] = f.split(":");
        return kind === "country" ? (
          <span key={i} data-case={f}>
            <FlagIcon country={value} />
          </span>
        ) : (
          <span key={i} data-case={f}>
            <FlagIcon lang={value} />
          </span>
        );
      })}
  </main>,
);
