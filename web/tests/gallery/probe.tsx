// A page that only the browser tests open: it shows what the shared hooks hold
// (settings, engine picture) and hands their actions to the test.
import { mount } from "../../src/ui/mount";
import { useSettings } from "../../src/features/settings";
import { useEngineState } from "../../src/features/engine/useEngineState";
import type { Settings } from "../../src/platform/types";
import { LanguageSheet } from "../../src/features/language/LangPick";
import { useState } from "react";

declare global {
  interface Window {
    __probe?: { update: (change: Partial<Settings>) => void; start: () => Promise<void> };
  }
}

function Probe() {
  const s = useSettings();
  const e = useEngineState();
  window.__probe = { update: s.update, start: e.start };
  return (
    <main>
      <pre data-settings data-loaded={String(s.loaded)}>
        {JSON.stringify(s.settings)}
      </pre>
      <p data-save-error>{s.saveError}</p>
      <p data-engine-status>{e.state.status}</p>
      <p data-last-error>{e.lastError}</p>
    </main>
  );
}

function LangProbe() {
  const [value, setValue] = useState("pt");
  return (
    <main className="w-[320px] bg-surface">
      <p data-picked>{value}</p>
      <LanguageSheet backLabel="Back" onBack={() => {}} title="Language" value={value} onPick={setValue} />
    </main>
  );
}

mount(new URLSearchParams(location.search).get("view") === "lang" ? <LangProbe /> : <Probe />);
