// The language card's "only my voice" section: the switch, the link that
// records the voice again and the note of a failed request.
import { useEffect, useRef, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import { Switch } from "../../ui/kit";
import { keepFromBar } from "../../ui/bar/CardHeader";
import type { useSpeakerFilter } from "./useSpeakerFilter";

type Filter = ReturnType<typeof useSpeakerFilter>;

export function OnlyMeSection({
  filter,
  voiceUnrecognized,
  onEnrol,
  cameBack,
}: {
  filter: Filter;
  voiceUnrecognized: boolean;
  onEnrol: () => void;
  cameBack: { current: boolean };
}) {
  // The switch request that failed, if the last one did.
  const [failed, setFailed] = useState<"on" | "off" | null>(null);
  const box = useRef<HTMLElement>(null);
  const s = filter.state;
  const shown = !!s?.shown;
  useEffect(() => {
    if (!shown || !cameBack.current) return;
    cameBack.current = false;
    box.current?.querySelector<HTMLElement>("[role=switch]")?.focus();
  }, [shown, cameBack]);
  if (!s || !shown) return null;

  const toggle = async (on: boolean) => {
    // A press while a request runs changes nothing: the switch shows it is busy.
    if (filter.busy) return;
    setFailed(null);
    if (!on) {
      if ((await filter.turnOff()) === "failed") setFailed("off");
      return;
    }
    // A voice the servers do not recognise is enrolled again before the filter goes on.
    if (!s.enrolled || voiceUnrecognized) return onEnrol();
    const answer = await filter.turnOn();
    if (answer === "enroll") onEnrol();
    else if (answer === "failed") setFailed("on");
  };
  const title = uiText("onlyMe.title");
  return (
    <section
      ref={box}
      data-only-me={s.on ? "on" : "off"}
      data-enrolled={s.enrolled ? "" : undefined}
      aria-label={title}
      className="flex flex-col gap-1.5 rounded-[12px] bg-white/[0.06] px-3 py-2.5"
    >
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="text-caption font-semibold text-white">{title}</div>
          <div className="text-micro text-white/70">{uiText("onlyMe.hint")}</div>
        </div>
        <span {...keepFromBar}>
          <Switch size="sm" checked={s.on} busy={filter.busy} onChange={(on) => void toggle(on)} label={title} />
        </span>
      </div>
      {s.enrolled ? (
        <button
          type="button"
          data-only-me-rerecord=""
          disabled={filter.busy}
          onClick={onEnrol}
          {...keepFromBar}
          className="self-start rounded-sm text-micro font-semibold text-accent underline-offset-2 hover:underline focus-visible:outline-2 focus-visible:outline-accent disabled:opacity-45"
        >
          {uiText("onlyMe.rerecord")}
        </button>
      ) : null}
      {failed ? (
        <p role="status" data-only-me-failed={failed} className="text-micro text-warning">
          {uiText(failed === "on" ? "onlyMe.failed" : "onlyMe.offFailed")}
        </p>
      ) : null}
    </section>
  );
}
