// The avatar catalogue: variations, video types, the built-in catalogue used
// when the server offers none, and the stored avatar choice.

export const AVATAR_VARIATIONS = ["a1", "a2", "a3", "v1", "v2", "v3"] as const;
export type AvatarVariationId = (typeof AVATAR_VARIATIONS)[number];
export const AGE_BANDS = ["25-35", "36-50", "51-65"] as const;
export const GENDERS = ["female", "male"] as const;

export interface VideoTypeInfo {
  type: string;
  kind: "talk" | "idle";
  required: boolean;
  offered: boolean;
}

export const VIDEO_TYPES: readonly VideoTypeInfo[] = [
  { type: "talk-neutral", kind: "talk", required: true, offered: true },
  { type: "talk-agree", kind: "talk", required: false, offered: true },
  { type: "idle-aside", kind: "idle", required: false, offered: true },
  { type: "idle-monitor", kind: "idle", required: false, offered: true },
  { type: "talk-explain", kind: "talk", required: false, offered: false },
  { type: "talk-question", kind: "talk", required: false, offered: false },
];

export const REQUIRED_VIDEO_TYPE = "talk-neutral";
const KNOWN_TYPES = VIDEO_TYPES.map((t) => t.type);

export interface AvatarVariation {
  id: string;
  photo: string;
  videos: Record<string, string | null>;
}

export interface Avatar {
  id: string;
  name: string;
  gender: string;
  ageBand: string;
  status: "ready" | "preparing";
  variations: AvatarVariation[];
}

export interface AvatarChoice {
  avatarId: string;
  variation: string;
  videoTypes: string[];
}

export const AVATAR_CHOICE_KEY = "vt-avatar-choice";

const CATALOGUE: readonly [string, string, string, boolean][] = [
  ["01", "female", "25-35", true],
  ["02", "male", "25-35", true],
  ["03", "male", "25-35", true],
  ["04", "female", "36-50", true],
  ["05", "male", "25-35", true],
  ["06", "female", "25-35", true],
  ["07", "male", "51-65", true],
  ["08", "male", "25-35", true],
  ["09", "female", "25-35", true],
  ["10", "male", "25-35", true],
  ["22", "male", "25-35", false],
  ["23", "female", "51-65", false],
];

function builtInVideos(n: string, variation: string, ready: boolean): Record<string, string | null> {
  const types = ready
    ? ["talk-neutral", "talk-agree", "idle-aside", "idle-monitor"]
    : ["talk-neutral", "idle-aside", "idle-monitor"];
  const videos: Record<string, string | null> = Object.fromEntries(types.map((t) => [t, null]));
  if (n === "07" && variation === "a1") videos["idle-aside"] = "/preview/avatar-catalog/p07-a1-idle-aside.mp4";
  if (n === "07" && variation === "a2") {
    for (const t of ["talk-neutral", "talk-agree", "idle-aside", "idle-monitor"])
      videos[t] = `/preview/avatar-catalog/p07-a2-${t}.mp4`;
  }
  return videos;
}

/** Shown when the server offers no catalogue; the pictures are served from the embedded assets. */
export const BUILT_IN_AVATARS: readonly Avatar[] = CATALOGUE.map(([n, gender, ageBand, ready]) => ({
  id: `bank-p${n}`,
  name: `Avatar ${n}`,
  gender,
  ageBand,
  status: ready ? "ready" : "preparing",
  variations: AVATAR_VARIATIONS.map((v) => ({
    id: v,
    photo: `/preview/avatar-catalog/p${n}-${v}.jpg`,
    videos: builtInVideos(n, v, ready),
  })),
}));

export function avatarVideoTypes(v: AvatarVariation): string[] {
  return VIDEO_TYPES.filter((t) => t.offered && Object.prototype.hasOwnProperty.call(v.videos, t.type)).map(
    (t) => t.type,
  );
}

export function usableVideoTypes(v: AvatarVariation, chosen: readonly string[] | null | undefined): string[] {
  const offered = avatarVideoTypes(v);
  if (!chosen || chosen.length === 0) return offered;
  return offered.filter((t) => t === REQUIRED_VIDEO_TYPE || chosen.includes(t));
}

export function avatarPrepMinutes(typeCount: number): number {
  return Math.max(1, Math.round((typeCount * 30) / 60));
}

export function filterAvatars(avatars: readonly Avatar[], gender: string, ageBand: string): Avatar[] {
  return avatars.filter(
    (a) => (gender === "all" || a.gender === gender) && (ageBand === "all" || a.ageBand === ageBand),
  );
}

export function avatarPreviewVideo(a: Avatar): string | null {
  const first = a.variations[0];
  if (!first || a.status === "preparing") return null;
  return first.videos["idle-aside"] || first.videos["talk-neutral"] || null;
}

export function ageBandLabel(band: string): string {
  return band.replace("-", "\u2013");
}

/** Known types only, the required one first, no repeats. */
function tidyTypes(types: readonly unknown[]): string[] {
  const known = types.filter((t): t is string => typeof t === "string" && KNOWN_TYPES.includes(t));
  return Array.from(new Set([REQUIRED_VIDEO_TYPE, ...known]));
}

const isVariation = (v: unknown): v is string =>
  typeof v === "string" && (AVATAR_VARIATIONS as readonly string[]).includes(v);

export function readAvatarChoice(storage: Pick<Storage, "getItem"> | null | undefined): AvatarChoice | null {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(AVATAR_CHOICE_KEY) ?? null;
  } catch {
    return null;
  }
  if (!raw) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.avatarId !== "string" || o.avatarId === "" || !isVariation(o.variation)) return null;
  return {
    avatarId: o.avatarId,
    variation: o.variation,
    videoTypes: tidyTypes(Array.isArray(o.videoTypes) ? o.videoTypes : []),
  };
}

export function writeAvatarChoice(
  storage: Pick<Storage, "setItem" | "removeItem"> | null | undefined,
  choice: AvatarChoice | null,
): void {
  try {
    if (choice) storage?.setItem(AVATAR_CHOICE_KEY, JSON.stringify(choice));
    else storage?.removeItem(AVATAR_CHOICE_KEY);
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}

export function resolveAvatarChoice(
  avatars: readonly Avatar[],
  choice: AvatarChoice | null,
): { avatar: Avatar; variation: AvatarVariation; choice: AvatarChoice } | null {
  if (!choice) return null;
  const avatar = avatars.find((a) => a.id === choice.avatarId);
  const variation = avatar?.variations.find((v) => v.id === choice.variation);
  return avatar && variation ? { avatar, variation, choice } : null;
}

export interface FacePrefs {
  source: string;
  avatarId: string | null;
  variation: string | null;
  videoTypes: string[] | null;
}

export function choiceFromPrefs(prefs: FacePrefs | null | undefined, local: AvatarChoice | null): AvatarChoice | null {
  if (!prefs) return local;
  if (prefs.source !== "bank_avatar" || !prefs.avatarId) return null;
  const sameAvatar = local !== null && local.avatarId === prefs.avatarId;
  if (sameAvatar && !prefs.variation) return local;
  const variation = prefs.variation || "a1";
  let types: readonly string[];
  if (prefs.videoTypes && prefs.videoTypes.length > 0) types = prefs.videoTypes;
  else if (sameAvatar && local!.variation === variation) types = local!.videoTypes;
  else types = [REQUIRED_VIDEO_TYPE];
  const videoTypes = types.includes(REQUIRED_VIDEO_TYPE) ? [...types] : [REQUIRED_VIDEO_TYPE, ...types];
  return { avatarId: prefs.avatarId, variation, videoTypes };
}

export function fixAvatarVariation(avatars: readonly Avatar[], choice: AvatarChoice | null): AvatarChoice | null {
  if (!choice) return choice;
  const avatar = avatars.find((a) => a.id === choice.avatarId);
  const first = avatar?.variations[0];
  if (!avatar || !first || avatar.variations.some((v) => v.id === choice.variation)) return choice;
  const has = avatarVideoTypes(first);
  return { ...choice, variation: first.id, videoTypes: tidyTypes(choice.videoTypes.filter((t) => has.includes(t))) };
}

export function avatarErrorKey(code: unknown): string {
  if (code === "face_not_allowed") return "av.err.notAllowed";
  if (code === "loop_missing" || code === "avatar_not_found" || code === "unavailable") return "av.err.notReady";
  return "av.err.failed";
}

export function avatarChoiceKey(c: Pick<AvatarChoice, "avatarId" | "variation">): string {
  return `${c.avatarId}/${c.variation}`;
}
