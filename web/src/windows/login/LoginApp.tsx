// The sign-in window: decides the application's phase and reports it, shows
// the sign-in flows, the second factor and the first-run setup, completes
// sign-in callback links and the tray's sign-out, and keeps the tray's texts
// in the user's language.
import { Suspense, useEffect, useRef, useState } from "react";
import { NativeBridge, inShell } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useBackend } from "../../features/account";
import { useSettings } from "../../features/settings";
import { ConfigMissing } from "./ConfigMissing";
import { Frame } from "./Frame";
import { MfaView } from "./MfaView";
import { computePhase, parseForcedPhase, trayTexts, type ForcedPhase, type Phase } from "./rules";
import { SignInView } from "./SignInView";
import { lazyView } from "../../ui/lazyView";

// The first-run set-up is not part of the window's first load: it loads once a
// sign-in is under way (the user's first key or press in the window) or the
// phase asks for it, and the window turns to it (and tells the native
// side, which gives the window the set-up's size) only once it is loaded, so it
// never shows empty and takes keys from its first moment.
const FirstRunSetup = lazyView(() => import("./FirstRunSetup").then((m) => m.FirstRunSetup));

export function LoginApp() {
  const account = useBackend({ authOwner: true });
  const { settings, loaded, update, saveNow } = useSettings();
  const [forced, setForced] = useState<ForcedPhase | null>(() =>
    parseForcedPhase(new URLSearchParams(location.search).get("phase")),
  );
  const [viewKey, setViewKey] = useState(0);

  // The page's language follows the setting, else the system's.
  const sys = useSystemLocale(settings.uiLocale, loaded);
  const { locale } = sys;

  // The tray speaks the same language.
  useEffect(() => {
    if (inShell && loaded && locale) NativeBridge.setTrayTexts(trayTexts(locale)).catch(() => {});
  }, [loaded, locale]);

  // A phase forced by the environment replaces the page's own.
  const forceText = account.info?.forcePhase;
  useEffect(() => {
    if (forceText) setForced(parseForcedPhase(forceText));
  }, [forceText]);

  const computed: Phase = computePhase({
    accountReady: account.ready,
    settingsLoaded: loaded,
    signedIn: !!account.user,
    mfaPending: account.mfaPending,
    onboardingDone: settings.onboardingDone === true,
  });
  const wanted: Phase = forced?.phase ?? computed;

  const [signingIn, setSigningIn] = useState(false);
  const [setupLoaded, setSetupLoaded] = useState(false);
  const setupNeeded = signingIn || wanted === "onboarding";
  useEffect(() => {
    if (!setupNeeded) return;
    let alive = true;
    void FirstRunSetup.preload().then(() => alive && setSetupLoaded(true));
    return () => {
      alive = false;
    };
  }, [setupNeeded]);
  // Until the set-up's code is there, the window stays as it is while loading.
  const phase: Phase = wanted === "onboarding" && !setupLoaded ? "loading" : wanted;

  // The phase the native side holds: this page's last report, or the one a
  // sign-out elsewhere set before this page read the session again. A page that
  // had not seen the session end reports the next sign-in all the same (its
  // phase stays "ready" throughout, its session's token changes).
  const reported = useRef<string | null>(null);
  const token = account.user?.accessToken ?? "";
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(
      NativeEvents.onPhase((p) => {
        reported.current = p;
      }),
    );
  }, []);
  useEffect(() => {
    if (!inShell || phase === "loading" || phase === reported.current) return;
    reported.current = phase;
    NativeBridge.setAppPhase(phase).catch(() => {});
  }, [phase, token]);

  // While ready, a new session (a sign-in from the tray, or a refresh) puts the window away.
  const lastToken = useRef("");
  useEffect(() => {
    const before = lastToken.current;
    lastToken.current = token;
    if (phase === "ready" && before && token && before !== token) {
      if (inShell) NativeBridge.hideLogin().catch(() => {});
      setViewKey((k) => k + 1);
    }
  }, [token, phase]);

  // A session that ends (a sign-out here, from the tray or the bar, or by the
  // server) or another account's sign-in starts the sign-in view afresh: no
  // e-mail, sent-link notice or code of the last sign-in stays in the form.
  const signInViewKey = `${viewKey}|${account.user?.id ?? ""}`;

  const finishSetup = (skipped: boolean) => {
    update({
      onboardingDone: true,
      onboardingSkipped: skipped,
      tourState: settings.tourState === "done" ? "done" : "pending",
    });
    void saveNow().catch(() => {});
    setForced((f) => (f?.phase === "onboarding" ? null : f));
  };

  let body;
  if (account.configMissing) {
    body = (
      <Frame quit>
        <ConfigMissing />
      </Frame>
    );
  } else if (phase === "loading") {
    body = <Frame quit>{null}</Frame>;
  } else if (phase === "onboarding") {
    body = (
      <Frame quit={false} bare>
        <Suspense fallback={null}>
          <FirstRunSetup
            account={account}
            settings={settings}
            update={update}
            sys={{ lang: sys.lang, locale, systemLocale: sys.systemLocale, manual: sys.manual }}
            startStep={forced?.phase === "onboarding" ? forced.step : 1}
            onDone={() => finishSetup(false)}
            onSkip={() => finishSetup(true)}
          />
        </Suspense>
      </Frame>
    );
  } else if (phase === "login" && account.user && account.mfaPending) {
    body = (
      <Frame quit>
        <MfaView account={account} />
      </Frame>
    );
  } else {
    body = (
      <Frame quit={phase !== "ready"}>
        <SignInView key={signInViewKey} account={account} />
      </Frame>
    );
  }
  return (
    <main
      data-app="login"
      data-phase={phase}
      data-mode={account.mode}
      className="h-full"
      onKeyDownCapture={signingIn ? undefined : () => setSigningIn(true)}
      onPointerDownCapture={signingIn ? undefined : () => setSigningIn(true)}
    >
      {body}
    </main>
  );
}
