// The avatar catalogue picker: step 1, a grid of avatars with gender and age
// filters; step 2, one avatar's variations (camera angle, room and outfit) and
// the behaviour videos it may switch between. The choice goes to the avatar
// store. In this application nothing opens it inside the shell: the store
// offers no avatars, so it would show "coming soon".
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Check, Clock, Info, Play, Sparkles, TriangleAlert, UserRound, Video, X } from "lucide-react";
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import { Button, EmptyState, SegmentedControl } from "../../../ui/kit";
import { SlideIn } from "../../../ui/motion";
import {
  AGE_BANDS,
  ageBandLabel,
  avatarPrepMinutes,
  avatarPreviewVideo,
  avatarVideoTypes,
  filterAvatars,
  resolveAvatarChoice,
  REQUIRED_VIDEO_TYPE,
  usableVideoTypes,
  VIDEO_TYPES,
  type Avatar,
  type AvatarChoice,
  type AvatarVariation,
} from "../rules/avatars";
import { useAvatar } from "../avatarStore";
import { camText } from "../texts";
import { BackButton } from "./CameraViews";
import { stopBarPointer } from "../../../ui/bar/pointer";

const TYPE_KEY: Readonly<Record<string, string>> = {
  "talk-neutral": "av.types.talkNeutral",
  "talk-agree": "av.types.talkAgree",
  "idle-aside": "av.types.idleAside",
  "idle-monitor": "av.types.idleMonitor",
  "talk-explain": "av.types.talkExplain",
  "talk-question": "av.types.talkQuestion",
};
const typeText = (type: string) => uiTextOf(TYPE_KEY[type] ?? type);
const variationName = (id: string) => uiTextOf(`av.varNames.${id}`);

type ChipTone = "glass" | "use" | "prep";
const CHIP: Readonly<Record<ChipTone, string>> = {
  glass: "bg-black/55 text-white backdrop-blur-sm",
  use: "bg-accent text-on-accent",
  prep: "bg-warning text-black",
};

function Chip({ tone, icon, children }: { tone: ChipTone; icon?: ReactNode; children: ReactNode }) {
  return (
    <span
      data-chip={tone}
      className={`inline-flex items-center gap-1 rounded-pill px-1.5 py-0.5 text-micro font-semibold [&_svg]:size-3 ${CHIP[tone]}`}
    >
      {icon}
      {children}
    </span>
  );
}

/** A muted, looping, inline video that loads only when first shown and plays while active. */
export function HoverVideo({ src, active }: { src: string | null; active: boolean }) {
  const ref = useRef<HTMLVideoElement | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    const v = ref.current;
    if (!v || !src) return;
    if (active) {
      if (v.getAttribute("src") !== src) v.src = src;
      v.currentTime = 0;
      v.play().catch(() => {});
    } else {
      v.pause();
      setPlaying(false);
    }
  }, [active, src]);
  if (!src) return null;
  return (
    <video
      ref={ref}
      muted
      loop
      playsInline
      preload="none"
      aria-hidden
      data-hover-video={src}
      onPlaying={() => setPlaying(true)}
      className={`absolute inset-0 size-full object-cover transition-opacity duration-200 ${active && playing ? "opacity-100" : "pointer-events-none opacity-0"} ${active ? "" : "hidden"}`}
    />
  );
}

function Photo({
  src,
  alt = "",
  dim,
  className,
  children,
}: {
  src: string;
  alt?: string;
  dim?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <span className={`relative block aspect-[4/3] overflow-hidden rounded-sm bg-surface-3 ${className ?? ""}`}>
      <img
        src={src}
        alt={alt}
        loading="lazy"
        draggable={false}
        className={`size-full object-cover ${dim ? "brightness-50 grayscale-[60%]" : ""}`}
      />
      {children}
    </span>
  );
}

function nextFrame(fn: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(fn);
  else setTimeout(fn, 0);
}

// ---- step 1 ---------------------------------------------------------------------------------

export function AvatarPicker({
  compact = false,
  onDone,
  openId,
  onOpenChange,
  catalogue,
}: {
  compact?: boolean;
  onDone?: () => void;
  openId?: string | null;
  onOpenChange?: (id: string | null) => void;
  /** The avatars to offer; the store's when not given. */
  catalogue?: readonly Avatar[];
}) {
  const store = useAvatar();
  const avatars = catalogue ?? store.avatars;
  const [ownOpen, setOwnOpen] = useState<string | null>(null);
  const open = openId !== undefined ? openId : ownOpen;
  const setOpen = (id: string | null) => (onOpenChange ? onOpenChange(id) : setOwnOpen(id));
  const [gender, setGender] = useState("all");
  const [age, setAge] = useState("all");
  const [hovered, setHovered] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<string | null>(null);
  const confirmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const returnTo = useRef<string | null>(null);
  const section = useRef<HTMLElement | null>(null);
  useEffect(() => () => void (confirmTimer.current && clearTimeout(confirmTimer.current)), []);

  const current = resolveAvatarChoice(avatars, store.choice);
  const openAvatar = avatars.find((a) => a.id === open && a.variations.length > 0);

  const toTop = () =>
    nextFrame(() => {
      const scroller = section.current?.closest("[data-avatar-scroll]");
      if (scroller) scroller.scrollTop = 0;
      else section.current?.scrollIntoView({ behavior: "smooth", block: "start" });
    });
  const openOne = (id: string) => {
    returnTo.current = id;
    setOpen(id);
    toTop();
  };
  const goBack = () => {
    setOpen(null);
    const id = returnTo.current;
    nextFrame(() =>
      section.current?.querySelector<HTMLElement>(`[data-avatar-card="${CSS.escape(id ?? "")}"]`)?.focus(),
    );
  };
  const use = (choice: AvatarChoice, avatar: Avatar) => {
    store.setChoice(choice);
    setConfirm(uiText("av.used", { name: avatar.name }));
    if (confirmTimer.current) clearTimeout(confirmTimer.current);
    confirmTimer.current = setTimeout(() => setConfirm(null), 3200);
    setOpen(null);
    if (onDone) onDone();
    else toTop();
  };

  if (openAvatar)
    return (
      <section ref={section} data-avatar-picker="variation">
        <VariationPanel
          compact={compact}
          avatar={openAvatar}
          used={current?.avatar.id === openAvatar.id ? current.choice : null}
          onBack={goBack}
          onUse={(c) => use(c, openAvatar)}
        />
      </section>
    );

  const list = filterAvatars(avatars, gender, age).filter((a) => a.variations.length > 0);
  return (
    <section ref={section} data-avatar-picker="grid" className="flex flex-col gap-3">
      {!compact ? (
        <>
          <div className="flex items-baseline gap-2">
            <h3 className="flex-1 text-body font-semibold">{uiText("av.group")}</h3>
            <span className="text-micro text-muted">{uiText("av.step", { i: 1 })}</span>
          </div>
          {current ? (
            <div
              data-avatar-current=""
              className="flex items-center gap-3 rounded-md border border-accent bg-accent-soft p-2"
            >
              <Photo src={current.variation.photo} className="w-[76px] shrink-0" />
              <div className="min-w-0 flex-1">
                <p className="flex items-center gap-2 text-body font-semibold">
                  <span className="truncate">{current.avatar.name}</span>
                  <Chip tone="use" icon={<Check aria-hidden />}>
                    {uiText("av.inUse")}
                  </Chip>
                </p>
                <p className="text-caption text-muted">
                  {variationName(current.variation.id)} ·{" "}
                  {uiText("av.videosOf", {
                    k: current.choice.videoTypes.length,
                    n: avatarVideoTypes(current.variation).length,
                  })}
                </p>
                {confirm ? <p className="text-caption text-accent">{confirm}</p> : null}
              </div>
              <Button size="sm" variant="secondary" onClick={() => openOne(current.avatar.id)}>
                {uiText("av.change")}
              </Button>
            </div>
          ) : (
            <div className="flex items-center gap-3 rounded-md border border-dashed border-line-strong p-3">
              <UserRound size={20} aria-hidden className="shrink-0 text-muted" />
              <div>
                <p className="text-body font-semibold">{uiText("av.none")}</p>
                <p className="text-caption text-muted">{uiText("av.noneBody")}</p>
              </div>
            </div>
          )}
        </>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <SegmentedControl
          size="sm"
          label={uiText("av.gender")}
          value={gender}
          options={[
            { value: "all", label: uiText("av.all") },
            { value: "female", label: uiText("av.female") },
            { value: "male", label: uiText("av.male") },
          ]}
          onChange={setGender}
        />
        <SegmentedControl
          size="sm"
          label={uiText("av.age")}
          value={age}
          options={[
            { value: "all", label: uiText("av.anyAge") },
            ...AGE_BANDS.map((b) => ({ value: b, label: ageBandLabel(b) })),
          ]}
          onChange={setAge}
        />
      </div>
      {avatars.length === 0 ? (
        <div data-avatar-empty="soon" className="rounded-md border border-dashed border-line-strong">
          <EmptyState
            size="sm"
            icon={<Sparkles />}
            title={uiText("av.soonTitle")}
            description={uiText("av.soonBody")}
          />
        </div>
      ) : list.length === 0 ? (
        <div data-avatar-empty="filters">
          <EmptyState
            size="sm"
            icon={<UserRound />}
            title={uiText("av.emptyTitle")}
            description={uiText("av.emptyBody")}
            action={
              <Button
                size="sm"
                variant="secondary"
                onClick={() => {
                  setGender("all");
                  setAge("all");
                }}
              >
                {uiText("av.emptyAction")}
              </Button>
            }
          />
        </div>
      ) : (
        <>
          <p className="text-caption text-muted">{uiText("av.pickHint")}</p>
          <div className={`grid gap-2 ${compact ? "grid-cols-4" : "grid-cols-3"}`}>
            {list.map((a) => {
              const chosen = current?.avatar.id === a.id;
              const preparing = a.status === "preparing";
              const first = a.variations[0]!;
              const name = [a.name, chosen ? uiText("av.inUse") : null, preparing ? uiText("av.preparing") : null]
                .filter(Boolean)
                .join(", ");
              return (
                <button
                  key={a.id}
                  type="button"
                  data-avatar-card={a.id}
                  aria-label={name}
                  onClick={() => openOne(a.id)}
                  onMouseEnter={() => setHovered(a.id)}
                  onMouseLeave={() => setHovered((h) => (h === a.id ? null : h))}
                  onFocus={() => setHovered(a.id)}
                  onBlur={() => setHovered((h) => (h === a.id ? null : h))}
                  className={`flex flex-col gap-1 rounded-md border p-1 text-start ${chosen ? "border-accent" : "border-transparent hover:border-line-strong"}`}
                >
                  <Photo src={first.photo} dim={preparing}>
                    <HoverVideo src={avatarPreviewVideo(a)} active={hovered === a.id} />
                    <span className="absolute start-1 top-1 flex flex-wrap gap-1">
                      {chosen ? <Chip tone="use">{uiText("av.inUse")}</Chip> : null}
                      {preparing ? (
                        <Chip tone="prep">{uiText("av.preparing")}</Chip>
                      ) : compact && chosen ? null : (
                        <Chip tone="glass" icon={<Sparkles aria-hidden />}>
                          {uiText("av.ai")}
                        </Chip>
                      )}
                    </span>
                    {preparing ? <Clock size={14} aria-hidden className="absolute bottom-1 end-1 text-white" /> : null}
                  </Photo>
                  <span className="truncate px-0.5 text-caption font-semibold">{a.name}</span>
                  <span className="truncate px-0.5 text-micro text-muted">
                    {preparing
                      ? uiText("av.prepMeta")
                      : uiText("av.counts", { v: a.variations.length, n: avatarVideoTypes(first).length })}
                  </span>
                </button>
              );
            })}
          </div>
        </>
      )}
    </section>
  );
}

// ---- step 2 ---------------------------------------------------------------------------------

/** The radio group of one kind of variation: arrows move and select within it, wrapping round. */
function VariationGroup({
  label,
  items,
  selected,
  onSelect,
}: {
  label: string;
  items: AvatarVariation[];
  selected: string;
  onSelect: (id: string) => void;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  if (items.length === 0) return null;
  const inGroup = items.some((v) => v.id === selected);
  const onKey = (e: KeyboardEvent, i: number) => {
    const step =
      e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (i + step + items.length) % items.length;
    onSelect(items[next]!.id);
    refs.current[next]?.focus();
  };
  return (
    <div className="flex flex-col gap-1">
      <p className="text-micro text-muted">{label}</p>
      <div role="radiogroup" aria-label={label} className="grid grid-cols-3 gap-1.5">
        {items.map((v, i) => {
          const on = v.id === selected;
          return (
            <button
              key={v.id}
              ref={(el) => void (refs.current[i] = el)}
              type="button"
              role="radio"
              aria-checked={on}
              data-variation={v.id}
              tabIndex={on || (!inGroup && i === 0) ? 0 : -1}
              onClick={() => onSelect(v.id)}
              onKeyDown={(e) => onKey(e, i)}
              className={`flex flex-col gap-0.5 rounded-sm border p-0.5 text-start ${on ? "border-accent" : "border-transparent hover:border-line-strong"}`}
            >
              <Photo src={v.photo} />
              <span className="truncate px-0.5 text-micro">{variationName(v.id)}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function VariationPanel({
  compact = false,
  avatar,
  used,
  onBack,
  onUse,
  startVariation,
}: {
  compact?: boolean;
  avatar: Avatar;
  used: AvatarChoice | null;
  onBack: () => void;
  onUse: (choice: AvatarChoice) => void;
  /** The variation a preview names; the used one, else the first, otherwise. */
  startVariation?: string;
}) {
  const [varId, setVarId] = useState(startVariation ?? used?.variation ?? avatar.variations[0]!.id);
  const [chosenBy, setChosenBy] = useState<Record<string, string[]>>(() =>
    used ? { [used.variation]: [...used.videoTypes] } : {},
  );
  const [hovered, setHovered] = useState<string | null>(null);
  const back = useRef(onBack);
  back.current = onBack;

  // Escape anywhere on the page goes back, before any other handler sees it.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      back.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const current = avatar.variations.find((v) => v.id === varId) ?? avatar.variations[0]!;
  const offered = avatarVideoTypes(current);
  const chosen = usableVideoTypes(current, chosenBy[current.id] ?? null);
  const preparing = avatar.status === "preparing";
  const setChosen = (types: string[]) => setChosenBy((m) => ({ ...m, [current.id]: types }));
  const angles = avatar.variations.filter((v) => v.id.startsWith("a"));
  const scenes = avatar.variations.filter((v) => v.id.startsWith("v"));
  const position = avatar.variations.findIndex((v) => v.id === current.id) + 1;
  const usedHere = used?.variation === current.id;

  return (
    <div data-variation-panel={avatar.id} className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        {!compact ? (
          <>
            <Button size="sm" variant="ghost" onClick={onBack} className="rtl:[&_svg]:rotate-180">
              <span aria-hidden>←</span>
              {uiText("av.back")}
            </Button>
            <span aria-hidden className="h-4 w-px bg-line" />
          </>
        ) : null}
        <span className="text-body font-semibold">{avatar.name}</span>
        <span className="text-caption text-muted">{ageBandLabel(avatar.ageBand)}</span>
        {!compact ? <span className="ms-auto text-micro text-muted">{uiText("av.step", { i: 2 })}</span> : null}
      </div>
      <div className={`flex gap-3 ${compact ? "flex-col" : ""}`}>
        <div className={`flex flex-col gap-2 ${compact ? "" : "w-[46%] shrink-0"}`}>
          <Photo src={current.photo} alt={`${avatar.name}, ${variationName(current.id)}`}>
            {VIDEO_TYPES.map((t) => (
              <HoverVideo key={t.type} src={current.videos[t.type] ?? null} active={hovered === t.type} />
            ))}
            <span className="absolute start-1.5 top-1.5 flex gap-1">
              <Chip tone="glass" icon={<Sparkles aria-hidden />}>
                {uiText("av.ai")}
              </Chip>
              {usedHere ? <Chip tone="use">{uiText("av.inUse")}</Chip> : null}
            </span>
            {hovered ? (
              <span className="absolute bottom-1.5 start-1.5">
                <Chip tone="glass" icon={<Play aria-hidden />}>
                  {uiText("av.playing", { name: typeText(hovered) })}
                </Chip>
              </span>
            ) : null}
          </Photo>
          {preparing ? (
            <p className="flex items-start gap-1.5 rounded-sm bg-warning-soft px-2 py-1.5 text-caption text-warning-ink">
              <TriangleAlert size={14} aria-hidden className="mt-px shrink-0" />
              {uiText("av.prepNote")}
            </p>
          ) : null}
          <p className="text-caption font-semibold">{uiText("av.variation")}</p>
          <VariationGroup label={uiText("av.angle")} items={angles} selected={current.id} onSelect={setVarId} />
          <VariationGroup label={uiText("av.scene")} items={scenes} selected={current.id} onSelect={setVarId} />
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="flex items-center gap-1">
            <p className="flex-1 text-caption font-semibold">{uiText("av.videos")}</p>
            <Button size="sm" variant="ghost" disabled={preparing} onClick={() => setChosen([...offered])}>
              {uiText("av.selectAll")}
            </Button>
            <Button size="sm" variant="ghost" disabled={preparing} onClick={() => setChosen([REQUIRED_VIDEO_TYPE])}>
              {uiText("av.clear")}
            </Button>
          </div>
          <p className="text-micro text-muted">{uiText("av.videosSub")}</p>
          <ul className="flex flex-col gap-1">
            {VIDEO_TYPES.map((t) => {
              const has = Object.prototype.hasOwnProperty.call(current.videos, t.type);
              const missing = t.offered && !has;
              const disabled = !t.offered || missing;
              const checked = !disabled && (t.required || chosen.includes(t.type));
              const role = uiText(t.kind === "talk" ? "av.roles.talk" : "av.roles.idle");
              const second = !t.offered
                ? uiText("av.soon")
                : missing
                  ? uiText("av.missing")
                  : t.required
                    ? `${role} · ${uiText("av.always")}`
                    : role;
              const clip = current.videos[t.type] ?? null;
              return (
                <li
                  key={t.type}
                  data-video-type={t.type}
                  onMouseEnter={() => !disabled && setHovered(t.type)}
                  onMouseLeave={() => setHovered((h) => (h === t.type ? null : h))}
                  onFocus={() => !disabled && setHovered(t.type)}
                  onBlur={() => setHovered((h) => (h === t.type ? null : h))}
                >
                  <label
                    className={`flex items-center gap-2 rounded-sm px-1 py-1 ${disabled ? "opacity-45" : "hover:bg-surface-2"}`}
                  >
                    <input
                      type="checkbox"
                      checked={checked}
                      disabled={disabled || t.required || preparing}
                      onChange={(e) =>
                        setChosen(
                          e.target.checked
                            ? Array.from(new Set([...chosen, t.type]))
                            : chosen.filter((x) => x !== t.type),
                        )
                      }
                      className="size-4 accent-[var(--accent)]"
                    />
                    <span className="relative w-14 shrink-0">
                      <Photo src={current.photo}>
                        {clip ? (
                          <Play size={12} aria-hidden className="absolute bottom-0.5 end-0.5 text-white" />
                        ) : null}
                      </Photo>
                    </span>
                    <span className="min-w-0">
                      <b className="block truncate text-caption">{typeText(t.type)}</b>
                      <span className="block truncate text-micro text-muted">{second}</span>
                    </span>
                  </label>
                </li>
              );
            })}
          </ul>
          <p className="flex items-start gap-1.5 text-micro text-muted">
            <Info size={13} aria-hidden className="mt-px shrink-0" />
            <span data-avatar-note="">
              {uiText("av.note")}
              {chosen.length > 0
                ? ` ${uiText("av.noteTime", { n: chosen.length, m: avatarPrepMinutes(chosen.length) })}`
                : ""}
            </span>
          </p>
        </div>
      </div>
      <div className="sticky bottom-0 flex items-center gap-2 border-t border-line bg-black/90 py-2">
        <p aria-live="polite" data-avatar-footer="" className="min-w-0 flex-1 truncate text-caption">
          <b>{avatar.name}</b> · {uiText("av.variationN", { i: position })} ({variationName(current.id)}) ·{" "}
          {uiText("av.videosOf", { k: chosen.length, n: offered.length })}
        </p>
        <Button size="sm" variant="secondary" onClick={onBack}>
          {uiText("av.back")}
        </Button>
        <Button
          size="sm"
          icon={<Video aria-hidden />}
          disabled={preparing}
          onClick={() => onUse({ avatarId: avatar.id, variation: current.id, videoTypes: chosen })}
        >
          {uiText("av.use")}
        </Button>
      </div>
    </div>
  );
}

// ---- the camera panel's avatar-pick view ------------------------------------------------------

export function AvatarPickView({
  maxHeight,
  onClose,
  onBack,
  onDone,
  catalogue,
}: {
  maxHeight: number;
  onClose: () => void;
  onBack: () => void;
  onDone: () => void;
  catalogue?: readonly Avatar[];
}) {
  const [open, setOpen] = useState<string | null>(null);
  const backRef = useRef(onBack);
  backRef.current = onBack;
  // With no avatar open, Escape returns to the camera panel.
  useEffect(() => {
    if (open !== null) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      backRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);
  return (
    <SlideIn from={12} data-avatar-pick-view="" className="flex flex-col" style={{ maxHeight }} {...stopBarPointer}>
      <div className="flex items-center gap-2 pb-2">
        <BackButton
          label={open ? uiText("av.back") : uiText("camera.avatar.back")}
          onClick={() => (open ? setOpen(null) : onBack())}
        />
        <h2 className="min-w-0 flex-1 truncate text-body font-semibold">{uiText("camera.avatar.pick")}</h2>
        <span className="text-micro text-muted">{uiText("av.step", { i: open ? 2 : 1 })}</span>
        <button
          type="button"
          aria-label={camText("cam.close")}
          title={camText("cam.close")}
          onClick={onClose}
          className="inline-flex size-7 shrink-0 items-center justify-center rounded-full text-white/80 hover:bg-white/15 hover:text-white"
        >
          <X size={14} />
        </button>
      </div>
      <div data-avatar-scroll="" className="min-h-0 overflow-y-auto" style={{ maxHeight: maxHeight - 40 }}>
        <AvatarPicker compact openId={open} onOpenChange={setOpen} onDone={onDone} catalogue={catalogue} />
      </div>
    </SlideIn>
  );
}
