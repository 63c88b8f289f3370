// The organisation palette: colour arithmetic, the lightness search and the
// brand record's rules.
import { describe, expect, it } from "vitest";
import { contrast, normalizeHex, paletteFor, textOn } from "../../../src/ui/theme/palette";
import { toOrgBrand } from "../../../src/platform/backend/org";

const SURFACE = "#1c1c1e";

describe("colour arithmetic", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#1c1c1e", "#ffffff", 17.04],
  ])("contrast of %s and %s is %s", (a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 1);
  });

  it.each([
    ["#ABC", "#aabbcc"],
    [" 2f7de1 ", "#2f7de1"],
    ["#2F7DE1", "#2f7de1"],
    ["#12345", null],
    ["blue", null],
    ["", null],
  ])("normalizes %j to %j", (text, hex) => {
    expect(normalizeHex(text)).toBe(hex);
  });

  it.each([
    ["#ffffff", "#0b0b0c"],
    ["#000000", "#ffffff"],
    ["#76b900", "#0b0b0c"],
  ])("text on %s is %s", (c, t) => expect(textOn(c)).toBe(t));
});

describe("palette of an accent", () => {
  it.each(["#2f7de1", "#0a0a40", "#101010", "#ffd400", "#7b2ff7", "#00a884"])(
    "every colour of %s passes its test",
    (accent) => {
      const p = paletteFor(accent)!;
      expect(p).not.toBeNull();
      expect(contrast(p["--accent"], SURFACE)).toBeGreaterThanOrEqual(3);
      expect(contrast(p["--accent"], textOn(p["--accent"]))).toBeGreaterThanOrEqual(4.5);
      expect(p["--on-accent"]).toBe(textOn(p["--accent"]));
      for (const other of ["#000000", SURFACE, p["--accent-soft"]])
        expect(contrast(p["--accent-ink"], other)).toBeGreaterThanOrEqual(4.5);
      for (const v of Object.values(p)) expect(v).toMatch(/^#[0-9a-f]{6}$/);
    },
  );

  it("lightens a very dark accent until it stands out from the surface", () => {
    const p = paletteFor("#0a0a40")!;
    expect(p["--accent"]).not.toBe("#0a0a40");
    expect(contrast(p["--accent"], SURFACE)).toBeGreaterThanOrEqual(3);
  });

  it("keeps an accent that already passes, and mixes the soft colour with black", () => {
    const p = paletteFor("#76b900")!;
    expect(p["--accent"]).toBe("#76b900");
    expect(p["--accent-soft"]).toBe("#1c2c00"); // each channel × 0.24, rounded
  });

  it.each(["#ff0000", "#ff6961", "#e53935"])("refuses the alarm-like accent %s", (accent) => {
    expect(paletteFor(accent)).toBeNull();
  });

  it("takes the brand's own on-accent colour", () => {
    expect(paletteFor("#2f7de1", "#FFFFFF")!["--on-accent"]).toBe("#ffffff");
  });

  it.each([null, "", "nope"])("has no palette without a usable accent (%j)", (accent) => {
    expect(paletteFor(accent)).toBeNull();
  });
});

describe("brand record", () => {
  it.each([
    [
      { name: "  Acme Saúde ", accent: "#2f7de1", icon: "https://x/icon.png" },
      { name: "Acme Saúde", icon: "https://x/icon.png", accent: "#2f7de1", onAccent: null },
    ],
    [
      { name: "Acme", icon: "http://x/icon.png", accent: "red", onAccent: "#000000" },
      { name: "Acme", icon: null, accent: null, onAccent: "#000000" },
    ],
    [{ accent: "#2f7de1" }, null],
    [{ name: "   " }, null],
    [null, null],
  ])("reads %j", (raw, brand) => {
    expect(toOrgBrand(raw)).toEqual(brand);
  });

  it("cuts a long name to 80 characters", () => {
    expect(toOrgBrand({ name: "x".repeat(100) })!.name).toHaveLength(80);
  });
});
