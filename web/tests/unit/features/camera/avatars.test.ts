import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  AVATAR_CHOICE_KEY,
  BUILT_IN_AVATARS,
  ageBandLabel,
  avatarChoiceKey,
  avatarErrorKey,
  avatarPrepMinutes,
  avatarPreviewVideo,
  avatarVideoTypes,
  choiceFromPrefs,
  filterAvatars,
  fixAvatarVariation,
  readAvatarChoice,
  resolveAvatarChoice,
  usableVideoTypes,
  writeAvatarChoice,
  type Avatar,
  type AvatarChoice,
} from "../../../../src/features/camera/rules/avatars";

const store = (value: string | null) => ({ getItem: (k: string) => (k === AVATAR_CHOICE_KEY ? value : null) });

describe("catalogue", () => {
  it("has the twelve built-in avatars, two of them preparing", () => {
    expect(BUILT_IN_AVATARS.map((a) => a.id)).toHaveLength(12);
    expect(BUILT_IN_AVATARS.filter((a) => a.status === "preparing").map((a) => a.id)).toEqual(["bank-p22", "bank-p23"]);
    expect(BUILT_IN_AVATARS[0]!.variations[3]!.photo).toBe("/preview/avatar-catalog/p01-v1.jpg");
  });

  it("offers only offered types, the required one always usable", () => {
    const v = {
      id: "a1",
      photo: "",
      videos: { "talk-question": "q", "idle-aside": null, "talk-neutral": "n", "talk-agree": "a" },
    };
    expect(avatarVideoTypes(v)).toEqual(["talk-neutral", "talk-agree", "idle-aside"]);
    expect(usableVideoTypes(v, ["idle-aside"])).toEqual(["talk-neutral", "idle-aside"]);
    expect(usableVideoTypes(v, null)).toEqual(["talk-neutral", "talk-agree", "idle-aside"]);
  });

  it("preview videos, prep time, filters, labels, keys", () => {
    const p07 = BUILT_IN_AVATARS.find((a) => a.id === "bank-p07")!;
    expect(avatarPreviewVideo(p07)).toBe("/preview/avatar-catalog/p07-a1-idle-aside.mp4");
    expect(avatarPreviewVideo(BUILT_IN_AVATARS.find((a) => a.id === "bank-p22")!)).toBeNull();
    expect(avatarPreviewVideo(BUILT_IN_AVATARS[0]!)).toBeNull();
    expect([0, 1, 3, 4].map(avatarPrepMinutes)).toEqual([1, 1, 2, 2]);
    expect(filterAvatars(BUILT_IN_AVATARS, "female", "51-65").map((a) => a.id)).toEqual(["bank-p23"]);
    expect(filterAvatars(BUILT_IN_AVATARS, "all", "all")).toHaveLength(12);
    expect(ageBandLabel("36-50")).toBe("36–50");
    expect(avatarChoiceKey({ avatarId: "bank-p01", variation: "v2" })).toBe("bank-p01/v2");
    expect(["face_not_allowed", "loop_missing", "avatar_not_found", "unavailable", "x"].map(avatarErrorKey)).toEqual([
      "av.err.notAllowed",
      "av.err.notReady",
      "av.err.notReady",
      "av.err.notReady",
      "av.err.failed",
    ]);
  });
});

describe("stored choice", () => {
  it.each<[string | null, AvatarChoice | null]>([
    [
      JSON.stringify({
        avatarId: "bank-p01",
        variation: "a2",
        videoTypes: ["idle-aside", "bogus", "talk-neutral", "idle-aside"],
      }),
      { avatarId: "bank-p01", variation: "a2", videoTypes: ["talk-neutral", "idle-aside"] },
    ],
    [JSON.stringify({ avatarId: "bank-p01", variation: "b1", videoTypes: [] }), null],
    [JSON.stringify({ avatarId: "", variation: "a1" }), null],
    ["{not json", null],
    [null, null],
  ])("readAvatarChoice(%s)", (raw, want) => {
    expect(readAvatarChoice(store(raw))).toEqual(want);
  });

  it("writes and removes, ignoring storage failures", () => {
    const m = new Map<string, string>();
    const s = { setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
    writeAvatarChoice(s, { avatarId: "a", variation: "a1", videoTypes: ["talk-neutral"] });
    expect(JSON.parse(m.get(AVATAR_CHOICE_KEY)!)).toEqual({
      avatarId: "a",
      variation: "a1",
      videoTypes: ["talk-neutral"],
    });
    writeAvatarChoice(s, null);
    expect(m.size).toBe(0);
    const broken = {
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {},
    };
    expect(() => writeAvatarChoice(broken, { avatarId: "a", variation: "a1", videoTypes: [] })).not.toThrow();
  });

  it("resolves a choice against the catalogue", () => {
    expect(
      resolveAvatarChoice(BUILT_IN_AVATARS, { avatarId: "bank-p02", variation: "v3", videoTypes: [] })?.variation.id,
    ).toBe("v3");
    expect(resolveAvatarChoice(BUILT_IN_AVATARS, { avatarId: "bank-p99", variation: "v3", videoTypes: [] })).toBeNull();
  });

  const local: AvatarChoice = { avatarId: "bank-p01", variation: "a2", videoTypes: ["talk-neutral", "idle-aside"] };
  it.each<[string, object | null, AvatarChoice | null]>([
    ["no prefs keeps the local choice", null, local],
    ["a camera source gives none", { source: "camera", avatarId: "bank-p01", variation: "a1", videoTypes: null }, null],
    [
      "same avatar without variation keeps local",
      { source: "bank_avatar", avatarId: "bank-p01", variation: null, videoTypes: null },
      local,
    ],
    [
      "same avatar and variation takes the local types",
      { source: "bank_avatar", avatarId: "bank-p01", variation: "a2", videoTypes: null },
      local,
    ],
    [
      "another avatar defaults to a1 and talk-neutral",
      { source: "bank_avatar", avatarId: "bank-p02", variation: null, videoTypes: null },
      { avatarId: "bank-p02", variation: "a1", videoTypes: ["talk-neutral"] },
    ],
    [
      "server types get talk-neutral in front",
      { source: "bank_avatar", avatarId: "bank-p02", variation: "v1", videoTypes: ["idle-aside"] },
      { avatarId: "bank-p02", variation: "v1", videoTypes: ["talk-neutral", "idle-aside"] },
    ],
  ])("choiceFromPrefs: %s", (_n, prefs, want) => {
    expect(choiceFromPrefs(prefs as never, local)).toEqual(want);
  });

  it("moves a missing variation to the first one, keeping the types it has", () => {
    const avatars: Avatar[] = [
      {
        id: "x",
        name: "X",
        gender: "male",
        ageBand: "25-35",
        status: "ready",
        variations: [{ id: "v1", photo: "", videos: { "talk-neutral": null, "idle-aside": null } }],
      },
    ];
    expect(
      fixAvatarVariation(avatars, {
        avatarId: "x",
        variation: "a1",
        videoTypes: ["talk-neutral", "talk-agree", "idle-aside"],
      }),
    ).toEqual({
      avatarId: "x",
      variation: "v1",
      videoTypes: ["talk-neutral", "idle-aside"],
    });
    const fine = { avatarId: "x", variation: "v1", videoTypes: ["talk-neutral"] };
    expect(fixAvatarVariation(avatars, fine)).toBe(fine);
  });
});

describe("the catalogue's pictures", () => {
  const publicDir = join(import.meta.dirname, "../../../../public");
  const file = (path: string) => readFileSync(join(publicDir, path));

  /** Width and height from a JPEG's frame header. */
  function jpegSize(b: Buffer): [number, number] | null {
    if (b[0] !== 0xff || b[1] !== 0xd8) return null;
    for (let i = 2; i + 9 < b.length;) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1]!;
      if (marker >= 0xc0 && marker <= 0xc3) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
      i += 2 + b.readUInt16BE(i + 2);
    }
    return null;
  }

  it("every photo the catalogue names is a 4:3 JPEG, every clip an MP4 of VP9, and nothing else is there", () => {
    const photos = BUILT_IN_AVATARS.flatMap((a) => a.variations.map((v) => v.photo));
    const clips = BUILT_IN_AVATARS.flatMap((a) =>
      a.variations.flatMap((v) => Object.values(v.videos).filter((u): u is string => !!u)),
    );
    expect(new Set(photos).size).toBe(72);
    expect(new Set(clips).size).toBe(5);
    for (const p of photos) {
      const [w, h] = jpegSize(file(p)) ?? [0, 0];
      expect(w * 3, p).toBe(h * 4);
    }
    for (const c of clips) {
      const b = file(c);
      expect(b.toString("latin1", 4, 8), c).toBe("ftyp");
      expect(b.includes("vp09"), c).toBe(true);
    }
    const present = readdirSync(join(publicDir, "preview/avatar-catalog")).map((f) => `/preview/avatar-catalog/${f}`);
    expect(present.sort()).toEqual([...new Set([...photos, ...clips])].sort());
  });
});
