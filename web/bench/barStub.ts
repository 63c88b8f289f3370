// What the stub shell answers the bar page with in the benchmarks: a signed-in
// user translating Portuguese into English, captions in the island.
import type { Page } from "playwright-core";
import type { Stub } from "../tests/browser/support/bar";

export function barAnswers(status: "idle" | "running") {
  return {
    get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", captionMode: "island", barCompact: "caption" },
    get_state: { status },
    app_info: { version: "0.3.31", supabaseUrl: "", supabaseAnonKey: "" },
    vbcable_status: true,
  };
}

/** The engine running and the "out" lane ready, as the native side reports them, so the bar shows "Live". */
export function goLive(page: Page): Promise<void> {
  return page.evaluate(() => {
    const s = (window as unknown as { __stub: Stub }).__stub;
    s.answers.get_state = { status: "running" };
    s.fire("vt://state", { status: "running" });
    s.fire("vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
  });
}
