// The page-wide identity that own-speech caption badges show when a view
// passes none, kept apart from the caption views so that a page can set it
// before (or without) loading them.
import { createStore, useStore } from "../../platform/store";

/** Who the user is, as a caption badge names them. */
export interface CaptionIdentity {
  name?: string | null;
  email?: string | null;
  avatarUrl?: string | null;
}

const pageSelf = createStore<CaptionIdentity | null>(null);

/** The page-wide identity that own-speech badges show when a view passes none. */
export function setCaptionSelf(me: CaptionIdentity | null): void {
  pageSelf.set(me);
}

export function usePageSelf(): CaptionIdentity | null {
  return useStore(pageSelf);
}
