// The bar page's frame: the content under the window's transparent margin,
// drawn at the bar's transparency (by the window when it can) and scale, with
// the island (its compact form or its body) and the column of cards. The room
// for cards is measured again whenever the surface, the view or the expanded
// flag changes; what the bar draws only when something happens loads on the
// first idle moment after the first paint.
import { memo, useEffect } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { sameFields } from "../../../platform/store";
import { preloadOnlyMe } from "../../../features/speaker";
import { meetingStripStore } from "../../../features/meetingstrip";
import { useSettingsSelection } from "../../../features/settings";
import { clampOpacity, useWindowOpacity } from "../window/look";
import { useScreenComposited } from "../../../platform/composited";
import { OUTER_MARGIN } from "../window/rules";
import { useDrag } from "../window/useDrag";
import { useBar, useBarScope, useSurface } from "../scope";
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

/** The page's frame; it renders again only for what it draws itself (its parts select their own). */
export const BarFrame = memo(function BarFrame() {
  const { table, size } = useBarScope();
  const surface = useSurface();
  const expanded = useBar((p) => p.bar.expanded);
  const f = useBar(
    (p) => ({
      view: p.state.view,
      tourOn: p.tour.tipShown ? p.tour.tour.step!.anchor : undefined,
      holdShrink: p.captions.showCaptions,
    }),
    sameFields,
  );
  const { barScale: scale, barOpacity } = useSettingsSelection(
    (s) => ({ barScale: s.settings.barScale, barOpacity: s.settings.barOpacity }),
    sameFields,
  );
  const { measurePanel } = size;
  useEffect(() => {
    void measurePanel();
  }, [surface, f.view, expanded, measurePanel]);
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void preloadLaterViews());
  }, []);
  const drag = useDrag(() => table.run("island.toggle"), meetingStripStore().release);
  const opacity = clampOpacity(barOpacity) / 100;
  const windowOpacity = useWindowOpacity(opacity);
  // Without a compositing manager the desktop never shows through: drawn by the page, the
  // transparency would only darken the bar towards the black behind it.
  const composited = useScreenComposited();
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
        data-tour-on={f.tourOn}
        className="flex w-max flex-col items-center"
        style={{
          opacity: windowOpacity || !composited ? undefined : opacity,
          transform: scale !== 1 ? `scale(${scale})` : undefined,
          transformOrigin: "top center",
        }}
      >
        <DynamicIsland
          view={f.view}
          islandRef={size.islandRef}
          holdShrink={f.holdShrink}
          title={uiText("island.drag")}
          description={expanded ? undefined : uiText("island.toggle")}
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
});
