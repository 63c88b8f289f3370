// The bar page's frame: the content under the window's transparent margin,
// drawn at the bar's transparency (by the window when it can) and scale, with
// the island (its compact form or its body) and the column of cards. The room
// for cards is measured again whenever the surface, the view or the expanded
// flag changes; what the bar draws only when something happens loads on the
// first idle moment after the first paint.
import { useEffect } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { preloadOnlyMe } from "../../../features/speaker";
import { clampOpacity, useWindowOpacity } from "../window/look";
import { OUTER_MARGIN } from "../window/rules";
import type { DragHandlers } from "../window/useDrag";
import { useBarScope } from "../scope";
import { preloadCaptionViews } from "./captionFeed";
import { DynamicIsland } from "./Island";
import { CompactForm, MeetingPill } from "./Compact";
import { IslandBody, MainView, MeetingStrip } from "./Body";
import { CardColumn, columnLaterViews } from "./column";
import { IssueCard, LegalNotice } from "./parts";

const preloadLaterViews = () =>
  Promise.all([
    MainView.preload(),
    IssueCard.preload(),
    LegalNotice.preload(),
    columnLaterViews(),
    MeetingStrip.preload(),
    MeetingPill.preload(),
    preloadCaptionViews(),
    preloadOnlyMe(),
  ]);

export function BarFrame({ drag }: { drag: DragHandlers }) {
  const s = useBarScope();
  const { size, tour, settings } = s;
  const { measurePanel } = size;
  useEffect(() => {
    void measurePanel();
  }, [s.surfaces.surface, s.state.view, s.island.expanded, measurePanel]);
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void preloadLaterViews());
  }, []);
  const scale = settings.barScale;
  const opacity = clampOpacity(settings.barOpacity) / 100;
  const windowOpacity = useWindowOpacity(opacity);
  return (
    <main
      data-app="bar"
      className="flex min-h-full items-start justify-center"
      style={{ paddingTop: OUTER_MARGIN }}
      onPointerDown={drag.onPointerDown}
      onPointerMove={drag.onPointerMove}
      onPointerUp={drag.endPress(false)}
    >
      <h1 className="sr-only">{uiText("app.title")}</h1>
      <div
        ref={size.contentRef}
        data-bar-content=""
        data-tour-on={tour.tipShown ? tour.tour.step!.anchor : undefined}
        className="flex w-max flex-col items-center"
        style={{
          opacity: windowOpacity ? undefined : opacity,
          transform: scale !== 1 ? `scale(${scale})` : undefined,
          transformOrigin: "top center",
        }}
      >
        <DynamicIsland
          view={s.state.view}
          islandRef={size.islandRef}
          holdShrink={s.captions.showCaptions}
          title={uiText("island.drag")}
          handlers={{
            onPointerUp: (e) => {
              e.stopPropagation();
              drag.endPress(true)(e);
            },
          }}
          compact={<CompactForm />}
        >
          <IslandBody />
        </DynamicIsland>
        <CardColumn />
      </div>
    </main>
  );
}
