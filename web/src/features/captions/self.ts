// The page-wide identity that own-speech caption badges show when a view
// passes none, kept apart from the caption views so that a page can set it
// before (or without) loading them.
import { useEffect, useState } from "react";

/** Who the user is, as a caption badge names them. */
export interface CaptionIdentity {
  name?: string | null;
  email?: string | null;
  avatarUrl?: string | null;
}

let pageSelf: CaptionIdentity | null = null;
const selfListeners = new Set<() => void>();

/** The page-wide identity that own-speech badges show when a view passes none. */
export function setCaptionSelf(me: CaptionIdentity | null): void {
  pageSelf = me;
  for (const l of selfListeners) l();
}

export function usePageSelf(): CaptionIdentity | null {
  const [, setN] = useState(0);
  useEffect(() => {
    const l = () => setN((n) => n + 1);
    selfListeners.add(l);
    return () => void selfListeners.delete(l);
  }, []);
  return pageSelf;
}
