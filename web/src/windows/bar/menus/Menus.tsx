// The bar's profile button and the parts of its menus (MenuViews.tsx, loaded
// when a menu first opens: the profile menu and the island menu).
import { useState } from "react";
import { initials } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { keepFromBar } from "../../../ui/bar/CardHeader";

export interface Me {
  name: string;
  email: string;
  avatarUrl: string | null;
}

export function Face({ me, size }: { me: Me; size: 24 | 32 }) {
  const [failed, setFailed] = useState(false);
  const who = me.name || me.email;
  // The picture is rounded itself rather than clipped by the circle: the web
  // engine reports a button holding a clipping box far wider to the left than
  // it is drawn, which a magnifier or a pointer-driving tool then follows.
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 items-center justify-center rounded-full bg-white/15 font-semibold text-white"
      style={{ width: size, height: size, fontSize: size === 24 ? 10 : 12 }}
    >
      {me.avatarUrl && !failed ? (
        <img
          src={me.avatarUrl}
          alt=""
          referrerPolicy="no-referrer"
          draggable={false}
          onError={() => setFailed(true)}
          className="size-full rounded-full object-cover"
        />
      ) : (
        // Drawn by the style sheet: the button's name says who it is, and its text would not match it.
        <span data-initials={initials(who)} className="before:content-[attr(data-initials)]" />
      )}
    </span>
  );
}

/** "Name · e-mail", or the e-mail alone when the name is empty or the same. */
export function whoText(me: Me): string {
  return me.name && me.name !== me.email ? `${me.name} · ${me.email}` : me.email;
}

export function ProfileButton({ me, open, onToggle }: { me: Me; open: boolean; onToggle: () => void }) {
  const who = whoText(me);
  return (
    <button
      type="button"
      data-pop-trigger=""
      data-profile-open=""
      data-tour="profile"
      aria-expanded={open}
      aria-label={`${uiText("profile.title")}: ${who}`}
      title={`${who}\n${uiText("profile.title")}`}
      onClick={onToggle}
      {...keepFromBar}
      className="inline-flex shrink-0 rounded-full hover:ring-2 hover:ring-white/20"
    >
      <Face me={me} size={24} />
    </button>
  );
}

export function MenuItem({
  title,
  detail,
  onClick,
  danger,
  attrs,
}: {
  title: string;
  detail?: string;
  onClick: () => void;
  danger?: boolean;
  attrs?: Record<string, string>;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      {...keepFromBar}
      {...attrs}
      className="flex w-full flex-col rounded-[10px] px-2.5 py-1.5 text-start hover:bg-white/10"
    >
      <span className={`text-caption font-semibold ${danger ? "text-danger" : "text-white"}`}>{title}</span>
      {detail ? <span className="text-micro text-white/70">{detail}</span> : null}
    </button>
  );
}

/** Quits after the offline presence has been sent, or after `limitMs`, whichever comes first. */
export function quitAfter(presence: Promise<unknown> | null, quit: () => void, limitMs = 1500): void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    quit();
  };
  const timer = setTimeout(go, limitMs);
  if (!presence) {
    clearTimeout(timer);
    return go();
  }
  presence.then(
    () => (clearTimeout(timer), go()),
    () => (clearTimeout(timer), go()),
  );
}
