// What the stub shell answers the bar page with in the benchmarks: a signed-in
// user translating Portuguese into English, captions in the island.
export function barAnswers(status: "idle" | "running") {
  return {
    get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", captionMode: "island", barCompact: "caption" },
    get_state: { status },
    app_info: { version: "0.3.31", supabaseUrl: "", supabaseAnonKey: "" },
    vbcable_status: true,
  };
}
