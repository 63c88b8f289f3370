// The phone in the bar: the phone button and its shortcut and tray request,
// the dialer card, the touch-tone pad and the end-of-call card, the call's
// pill on the collapsed island, and the duty that feeds the model and follows
// the call with the island.
import { Suspense, useEffect, useRef } from "react";
import { Phone as PhoneIcon } from "lucide-react";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import type { TextKey } from "../../platform/i18n/texts";
import { createStore, useStore } from "../../platform/store";
import { defineBarPlugin, type BarControls } from "../../ui/bar/plugin";
import { accountStore, useBackend, webAddressMissing, webAddressMissingText } from "../account";
import { engineActions, ownLanguages, useEngineSelection } from "../engine";
import { useSettings } from "../settings";
import { phoneModel, usePhone, usePhoneModel, type Phone } from "./usePhone";
import type { PhoneReason } from "./model";
import { lazyView } from "../../ui/lazyView";

// The dialer loads the first time the user opens it, and the surface opens once
// its code is there. A call may come in at any moment, so the call's views load
// as soon as the bar is idle after its first paint (PhoneDuty), ahead of any call.
const DialerCard = lazyView(() => import("./views/Dialer").then((m) => m.DialerCard));
export const CallView = lazyView(() => import("./views/CallView").then((m) => m.CallView));
export const CallPill = lazyView(() => import("./views/CallView").then((m) => m.CallPill));
const DtmfPad = lazyView(() => import("./views/CallView").then((m) => m.DtmfPad));
const EndSummary = lazyView(() => import("./views/EndSummary").then((m) => m.EndSummary));
const preloadCallViews = () =>
  Promise.all([CallView.preload(), CallPill.preload(), DtmfPad.preload(), EndSummary.preload()]);

/** Opens the "phone" surface (the dialer) once its code is there. */
export function openDialer(bar: Pick<BarControls, "openSurface">): Promise<void> {
  return DialerCard.preload().then(() => bar.openSurface("phone", false));
}

/** The title key that names why the phone cannot dial yet. */
export const REASON_TITLE: Readonly<Record<PhoneReason, TextKey | "">> = {
  dial: "",
  soon: "phone.soon.title",
  paused: "phone.reason.paused.title",
  verify: "phone.verify.title",
  review: "phone.review.title",
  personal: "phone.reason.allowed.title",
  not_allowed: "phone.reason.allowed.title",
  hidden: "",
};

/** A call the island shows (everything but an ended call, which has its own card). */
export function phoneLive(p: Pick<Phone, "call" | "phase">): boolean {
  return !!p.call && p.phase !== "ended";
}

// The touch-tone pad is the bar's view state: the call view's button opens it,
// its card closes it, and the end of talking closes it.
const pad = createStore(false);
export function setPadOpen(open: boolean): void {
  pad.set(open);
}
export function usePadOpen(): boolean {
  return useStore(pad);
}

/** Opens the dialer: only the island while a call is live, else the "phone" panel after a fresh look at access. */
export function openPhone(bar: BarControls): void {
  const m = phoneModel();
  const p = m.getSnapshot();
  bar.expand();
  if (phoneLive(p)) return;
  void Promise.all([m.checkReason(), DialerCard.preload()]).then(([reason]) => {
    if (reason === "dial") m.open();
    bar.openSurface("phone", false);
  });
}

const engineBits = (s: { state: { status: string; micMuted: boolean }; salaJoin: unknown }) => ({
  status: s.state.status,
  micMuted: s.state.micMuted,
  salaJoin: s.salaJoin,
});
const sameBits = (a: ReturnType<typeof engineBits>, b: ReturnType<typeof engineBits>) =>
  a.status === b.status && a.micMuted === b.micMuted && a.salaJoin === b.salaJoin;

/** Feeds the model for the life of the bar and keeps the island in step with the call. */
function PhoneDuty({ bar }: { bar: BarControls }) {
  const account = useBackend();
  const { settings, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const { mine, target: theirs } = ownLanguages(settings.myLang, settings.targetLang, system.lang);
  const bits = useEngineSelection(engineBits, sameBits);
  const actions = useRef(engineActions()).current;
  const displayName = account.profile?.displayName || account.user?.name || "";
  // The call's views load once the bar has painted and is idle.
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void preloadCallViews());
  }, []);
  const p = usePhone(
    account,
    {
      state: { status: bits.status, micMuted: bits.micMuted },
      salaJoin: bits.salaJoin as never,
      startSala: actions.startSala,
      leaveSala: actions.leaveSala,
    },
    mine,
    theirs,
    displayName,
  );
  // A call that gets its id expands the island and closes the open surface.
  const id = p.call?.id ?? "";
  const barRef = useRef(bar);
  barRef.current = bar;
  useEffect(() => {
    if (!id) return;
    barRef.current.expand();
    barRef.current.openSurface(null);
  }, [id]);
  // The pad closes when the call leaves talking.
  const talking = p.phase === "talking";
  useEffect(() => {
    if (!talking) setPadOpen(false);
  }, [talking]);
  return null;
}

function PhoneButton({ bar }: { bar: BarControls }) {
  const p = usePhoneModel();
  if (!p.available) return null;
  const live = phoneLive(p);
  const title = REASON_TITLE[p.reason];
  const label = live
    ? uiText("bar.phone.on")
    : p.reason === "dial"
      ? `${uiText("phone.button")} · Ctrl+Alt+L`
      : `${uiText("phone.button")} · ${title ? uiText(title) : ""}`;
  const active = bar.surface === "phone" || live;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={active}
      data-phone-open={p.reason}
      data-tour="phone"
      data-pop-trigger=""
      onPointerDown={(e) => e.stopPropagation()}
      onPointerUp={(e) => e.stopPropagation()}
      onClick={() => bar.run("phone.open")}
      className={`relative inline-flex size-8 shrink-0 items-center justify-center rounded-full ${active ? "bg-accent-soft text-accent-ink" : "text-white/80 hover:bg-white/10 hover:text-white"} ${p.reason !== "dial" && !live ? "opacity-45" : ""}`}
    >
      <PhoneIcon size={15} />
    </button>
  );
}

function DialerSurface({ bar }: { bar: BarControls }) {
  const p = usePhoneModel();
  return <DialerCard phone={p} onClose={() => bar.openSurface(null)} />;
}

function PadSurface() {
  const p = usePhoneModel();
  return <DtmfPad phone={p} onClose={() => setPadOpen(false)} />;
}

function EndSurface({ bar }: { bar: BarControls }) {
  const p = usePhoneModel();
  return (
    <EndSummary
      key={p.call?.id}
      phone={p}
      onClose={p.dismiss}
      onSaved={() => {
        p.dismiss();
        bar.toast(uiText("phone.end.saved"));
      }}
    />
  );
}

/** The collapsed island's pill while a call is live. */
function PhoneCallPill() {
  const p = usePhoneModel();
  return p.call ? (
    <Suspense fallback={null}>
      <CallPill phone={p} />
    </Suspense>
  ) : null;
}

const snap = () => phoneModel().getSnapshot();

export default defineBarPlugin({
  actions: [
    {
      id: "phone.open",
      label: "phone.title",
      shortcut: { key: "l", ctrl: true, alt: true },
      requests: ["vt://phone-open"],
      // Calls go through the web application: a build without its address says so when asked for the dialer.
      available: () => snap().available || webAddressMissing(accountStore().getSnapshot()),
      run: (bar) => (snap().available ? openPhone(bar) : bar.toast(webAddressMissingText())),
    },
  ],
  buttons: [{ id: "phone", order: 40, Button: PhoneButton }],
  pills: [{ id: "phone", order: 10, shows: () => phoneLive(snap()), Pill: PhoneCallPill }],
  cards: [
    {
      id: "phone",
      width: 420,
      scrolls: true,
      shows: (bar) => bar.surface === "phone" && !snap().call,
      Card: DialerSurface,
    },
    {
      id: "phone-pad",
      width: 300,
      shows: () => pad.getSnapshot() && snap().phase === "talking",
      Card: PadSurface,
    },
    {
      id: "phone-end",
      width: 420,
      shows: () => snap().phase === "ended",
      Card: EndSurface,
    },
  ],
  duties: [PhoneDuty],
});

declare module "../../ui/bar/plugin" {
  interface BarActionIds {
    "phone.open": true;
  }
}
