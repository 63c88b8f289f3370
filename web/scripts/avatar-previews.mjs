// Draws the avatar catalogue's previews: a stylised portrait per avatar and
// variation (72 JPEG photos) and the five short behaviour loops of avatar 07
// (VP9 in MP4), into public/preview/avatar-catalog/. The pictures are drawn
// here, on a 2D canvas in Debian's Chromium; the loops are encoded by the
// browser's own video encoder and put into an MP4 file by the small writer at
// the end of this file. Run it again after changing the drawing:
//
//   node scripts/avatar-previews.mjs [folder]
//
// The output is committed; the build only copies it.
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const outDir = resolve(process.argv[2] ?? join(import.meta.dirname, "../public/preview/avatar-catalog"));
const PHOTO = { width: 400, height: 300, quality: 0.8 };
const CLIP = { width: 400, height: 300, fps: 20, seconds: 3, bitrate: 180_000, codec: "vp09.00.20.08" };

// The catalogue: number, gender, age band and the looks of each avatar.
const AVATARS = [
  { n: "01", gender: "female", age: "25-35", skin: "#e8b896", hair: "long", hairColor: "#3b2418", outfit: "#2a8c8c" },
  {
    n: "02",
    gender: "male",
    age: "25-35",
    skin: "#c68642",
    hair: "short",
    hairColor: "#15110f",
    outfit: "#25407a",
    beard: "stubble",
  },
  {
    n: "03",
    gender: "male",
    age: "25-35",
    skin: "#f1c9a5",
    hair: "side",
    hairColor: "#c9a055",
    outfit: "#5d6b2f",
    glasses: true,
  },
  { n: "04", gender: "female", age: "36-50", skin: "#8d5524", hair: "curly", hairColor: "#1a1311", outfit: "#c99a2e" },
  { n: "05", gender: "male", age: "25-35", skin: "#e0ac84", hair: "buzz", hairColor: "#4a2f1f", outfit: "#7a2336" },
  { n: "06", gender: "female", age: "25-35", skin: "#f5d0b5", hair: "bob", hairColor: "#8a3b1c", outfit: "#8a7bbd" },
  {
    n: "07",
    gender: "male",
    age: "51-65",
    skin: "#d9a07a",
    hair: "receding",
    hairColor: "#b9b6b0",
    outfit: "#3b3f45",
    beard: "full",
    glasses: true,
  },
  {
    n: "08",
    gender: "male",
    age: "25-35",
    skin: "#a66a3f",
    hair: "curlyShort",
    hairColor: "#18120e",
    outfit: "#2f6b45",
  },
  { n: "09", gender: "female", age: "25-35", skin: "#f0c08f", hair: "bun", hairColor: "#1d1714", outfit: "#e06b5a" },
  { n: "10", gender: "male", age: "25-35", skin: "#7a4a2a", hair: "fade", hairColor: "#100c0a", outfit: "#4c8fcf" },
  { n: "22", gender: "male", age: "25-35", skin: "#e8b896", hair: "wavy", hairColor: "#5a3a22", outfit: "#6d7178" },
  {
    n: "23",
    gender: "female",
    age: "51-65",
    skin: "#f1c9a5",
    hair: "bob",
    hairColor: "#c8c4bf",
    outfit: "#6b2f5a",
    glasses: true,
  },
];
const VARIATIONS = ["a1", "a2", "a3", "v1", "v2", "v3"];
const CLIPS = [
  ["07", "a1", "idle-aside"],
  ["07", "a2", "idle-aside"],
  ["07", "a2", "idle-monitor"],
  ["07", "a2", "talk-agree"],
  ["07", "a2", "talk-neutral"],
];

// ---- drawing (runs in the page) -----------------------------------------------------------------

function pageCode() {
  const TAU = Math.PI * 2;
  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const smooth = (a, b, x) => {
    const t = clamp((x - a) / (b - a), 0, 1);
    return t * t * (3 - 2 * t);
  };
  // Shades of a colour: k < 0 darker, k > 0 lighter.
  function shade(hex, k) {
    const n = parseInt(hex.slice(1), 16);
    const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) =>
      Math.round(k < 0 ? c * (1 + k) : c + (255 - c) * k),
    );
    return `rgb(${ch[0]}, ${ch[1]}, ${ch[2]})`;
  }
  function ellipse(ctx, x, y, rx, ry, fill, rot = 0) {
    ctx.beginPath();
    ctx.ellipse(x, y, Math.max(rx, 0.1), Math.max(ry, 0.1), rot, 0, TAU);
    ctx.fillStyle = fill;
    ctx.fill();
  }
  function roundRect(ctx, x, y, w, h, r, fill) {
    ctx.beginPath();
    ctx.roundRect(x, y, w, h, r);
    ctx.fillStyle = fill;
    ctx.fill();
  }

  // The rooms: the avatar's own for the camera angles, three others for the variations v1 to v3.
  function room(ctx, W, H, kind, a, cam) {
    if (kind === "own") ctx.fillStyle = shade(a.outfit, 0.72);
    else {
      const wall = { v1: "#d9dde2", v2: "#e6d2b5", v3: "#1d2540" }[kind];
      const g = ctx.createLinearGradient(0, 0, 0, H);
      g.addColorStop(0, shade(wall, 0.12));
      g.addColorStop(1, shade(wall, -0.12));
      ctx.fillStyle = g;
    }
    ctx.fillRect(0, 0, W, H);
    const horizon = H * (0.62 + cam.horizon);
    if (kind === "own") {
      // A framed picture and a plant.
      roundRect(ctx, W * 0.7, H * (0.12 + cam.horizon), W * 0.2, H * 0.2, 3, shade(a.outfit, 0.35));
      roundRect(ctx, W * 0.715, H * (0.14 + cam.horizon), W * 0.17, H * 0.16, 2, shade(a.outfit, 0.85));
      ellipse(ctx, W * 0.8, H * (0.25 + cam.horizon), W * 0.04, H * 0.03, shade(a.outfit, 0.1));
      roundRect(ctx, W * 0.08, horizon - H * 0.1, W * 0.08, H * 0.12, 4, "#9b6b4a");
      for (let i = 0; i < 5; i++)
        ellipse(
          ctx,
          W * (0.1 + 0.015 * (i - 2)),
          horizon - H * (0.16 + 0.02 * (i % 2)),
          W * 0.035,
          H * 0.07,
          "#4f7f4a",
          (i - 2) * 0.35,
        );
    } else if (kind === "v1") {
      // An office: a window with blinds and a shelf of books.
      roundRect(ctx, W * 0.04, H * (0.08 + cam.horizon), W * 0.26, H * 0.42, 4, "#f4f7fb");
      ctx.fillStyle = "#c5ccd6";
      for (let i = 0; i < 9; i++) ctx.fillRect(W * 0.05, H * (0.1 + cam.horizon) + i * H * 0.045, W * 0.24, H * 0.012);
      ctx.fillStyle = "#8a6a4e";
      ctx.fillRect(W * 0.68, H * (0.3 + cam.horizon), W * 0.3, H * 0.02);
      const books = ["#3a5f8f", "#b5473a", "#d2a13d", "#4b7a55", "#6a4e8a", "#2e2e2e"];
      books.forEach((c, i) =>
        roundRect(
          ctx,
          W * (0.69 + i * 0.045),
          H * (0.2 + cam.horizon) + (i % 2) * 4,
          W * 0.035,
          H * 0.1 - (i % 2) * 4,
          1,
          c,
        ),
      );
    } else if (kind === "v2") {
      // A living room: a lamp, a painting and the back of a sofa.
      roundRect(ctx, W * 0.06, H * (0.14 + cam.horizon), W * 0.22, H * 0.16, 2, "#7a5236");
      roundRect(ctx, W * 0.07, H * (0.155 + cam.horizon), W * 0.2, H * 0.13, 1, "#d98b5f");
      ellipse(ctx, W * 0.13, H * (0.24 + cam.horizon), W * 0.05, H * 0.03, "#f2c38b");
      const glow = ctx.createRadialGradient(
        W * 0.86,
        H * (0.22 + cam.horizon),
        2,
        W * 0.86,
        H * (0.22 + cam.horizon),
        W * 0.25,
      );
      glow.addColorStop(0, "rgba(255, 226, 170, 0.75)");
      glow.addColorStop(1, "rgba(255, 226, 170, 0)");
      ctx.fillStyle = glow;
      ctx.fillRect(0, 0, W, H);
      ctx.beginPath();
      ctx.moveTo(W * 0.8, H * (0.26 + cam.horizon));
      ctx.lineTo(W * 0.92, H * (0.26 + cam.horizon));
      ctx.lineTo(W * 0.89, H * (0.15 + cam.horizon));
      ctx.lineTo(W * 0.83, H * (0.15 + cam.horizon));
      ctx.closePath();
      ctx.fillStyle = "#f7e4c2";
      ctx.fill();
      roundRect(ctx, -W * 0.05, horizon + H * 0.05, W * 1.1, H * 0.5, 30, "#8c5a46");
    } else {
      // A studio: soft lights out of focus and a light strip.
      for (let i = 0; i < 9; i++) {
        const x = W * ((i * 0.37) % 1),
          y = H * (0.1 + ((i * 0.53) % 0.5)) + cam.horizon * H;
        const r = W * (0.03 + ((i * 0.29) % 0.05));
        const b = ctx.createRadialGradient(x, y, 0, x, y, r);
        b.addColorStop(0, i % 3 ? "rgba(120, 160, 255, 0.45)" : "rgba(255, 120, 200, 0.4)");
        b.addColorStop(1, "rgba(120, 160, 255, 0)");
        ctx.fillStyle = b;
        ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
      }
      roundRect(ctx, W * 0.88, H * (0.05 + cam.horizon), W * 0.025, H * 0.6, 4, "#7fd3ff");
    }
    if (cam.desk) roundRect(ctx, -10, H * 0.9, W + 20, H * 0.2, 6, "#6b4f3a");
  }

  function outfitOf(a, kind) {
    return { own: a.outfit, v1: "#2f3542", v2: shade(a.outfit, -0.15), v3: "#1b1b1f" }[kind];
  }

  // One portrait. pose: yaw, pitch, mouth (0..1), blink (0..1), gaze {x, y}, lift (pixels).
  function portrait(ctx, W, H, a, variation, pose) {
    const kind = variation.startsWith("v") ? variation : "own";
    const cam = {
      a1: { yaw: 0.42, pitch: 0, y: 0, scale: 1, horizon: 0 },
      a2: { yaw: 0.08, pitch: -0.2, y: -0.05, scale: 1.05, horizon: 0.12 },
      a3: { yaw: -0.05, pitch: 0.24, y: 0.06, scale: 0.94, horizon: -0.1, desk: true },
      v1: { yaw: -0.1, pitch: 0, y: 0, scale: 1, horizon: 0 },
      v2: { yaw: 0.12, pitch: 0.02, y: 0.01, scale: 0.98, horizon: 0 },
      v3: { yaw: 0, pitch: 0, y: 0, scale: 1.02, horizon: 0 },
    }[variation];
    room(ctx, W, H, kind, a, cam);
    const yaw = cam.yaw + pose.yaw;
    const pitch = cam.pitch + pose.pitch;
    const s = (W / 400) * cam.scale;
    const cx = W * 0.5 - Math.sin(yaw) * 8 * s;
    const cy = H * (0.42 + cam.y) + pose.lift * s;
    const rx = 58 * s,
      ry = 74 * s;
    const female = a.gender === "female";
    const old = a.age === "51-65";
    const mid = a.age === "36-50";
    const outfit = outfitOf(a, kind);
    // A point on the head, given as angles across (u) and down (v) the face, with a depth (> 1 stands out).
    const P = (u, v, depth = 1) => ({
      x: cx + Math.sin(u + yaw) * rx * depth,
      y: cy + Math.sin(v + pitch) * ry * depth - (depth - 1) * 6 * s,
      seen: Math.cos(u + yaw),
    });

    // Hair behind the head.
    if (a.hair === "long") {
      ctx.beginPath();
      ctx.moveTo(cx - rx * 1.15, cy - ry * 0.3);
      ctx.quadraticCurveTo(cx - rx * 1.35, cy + ry * 1.2, cx - rx * 0.9, cy + ry * 1.85);
      ctx.lineTo(cx + rx * 0.9, cy + ry * 1.85);
      ctx.quadraticCurveTo(cx + rx * 1.35, cy + ry * 1.2, cx + rx * 1.15, cy - ry * 0.3);
      ctx.closePath();
      ctx.fillStyle = shade(a.hairColor, -0.1);
      ctx.fill();
    }
    if (a.hair === "curly")
      for (let i = 0; i < 14; i++) {
        const t = (i / 13) * Math.PI * 1.3 - Math.PI * 1.15;
        ellipse(
          ctx,
          cx + Math.cos(t) * rx * 1.18,
          cy + Math.sin(t) * ry * 1.02 + ry * 0.25,
          rx * 0.36,
          ry * 0.3,
          shade(a.hairColor, (i % 3) * 0.05),
        );
      }

    // Shoulders and the outfit.
    const sy = cy + ry * 1.25;
    const sw = (female ? 150 : 170) * s;
    const turn = Math.sin(yaw) * 30 * s;
    ctx.beginPath();
    ctx.moveTo(cx - sw + turn, H + 10);
    ctx.bezierCurveTo(cx - sw + turn, sy + 40 * s, cx - sw * 0.55 + turn, sy + 6 * s, cx - 28 * s, sy);
    ctx.lineTo(cx + 28 * s, sy);
    ctx.bezierCurveTo(cx + sw * 0.55 + turn, sy + 6 * s, cx + sw + turn, sy + 40 * s, cx + sw + turn, H + 10);
    ctx.closePath();
    const og = ctx.createLinearGradient(cx - sw, 0, cx + sw, 0);
    og.addColorStop(0, shade(outfit, -0.25));
    og.addColorStop(0.5, outfit);
    og.addColorStop(1, shade(outfit, -0.3));
    ctx.fillStyle = og;
    ctx.fill();
    // Neck.
    roundRect(ctx, cx - 24 * s, cy + ry * 0.6, 48 * s, ry * 0.75, 14 * s, shade(a.skin, -0.12));
    ellipse(ctx, cx, sy + 2 * s, 30 * s, 12 * s, shade(a.skin, -0.2));
    if (kind === "v1") {
      // Blazer lapels over a light shirt.
      ctx.beginPath();
      ctx.moveTo(cx - 30 * s, sy);
      ctx.lineTo(cx, sy + 70 * s);
      ctx.lineTo(cx + 30 * s, sy);
      ctx.closePath();
      ctx.fillStyle = "#eef1f5";
      ctx.fill();
      ctx.strokeStyle = shade(outfit, -0.4);
      ctx.lineWidth = 3 * s;
      ctx.beginPath();
      ctx.moveTo(cx - 34 * s, sy);
      ctx.lineTo(cx - 8 * s, sy + 80 * s);
      ctx.moveTo(cx + 34 * s, sy);
      ctx.lineTo(cx + 8 * s, sy + 80 * s);
      ctx.stroke();
    } else {
      ellipse(ctx, cx, sy + 3 * s, 34 * s, 14 * s, shade(outfit, -0.35));
      ellipse(ctx, cx, sy - 1 * s, 29 * s, 11 * s, shade(a.skin, -0.16));
    }

    // Ears.
    for (const side of [-1, 1]) {
      const e = P(side * 1.5, 0.05);
      if (e.seen > -0.35) ellipse(ctx, e.x, e.y, 10 * s * clamp(e.seen + 0.5, 0.3, 1), 15 * s, shade(a.skin, -0.08));
    }
    // The head, lit from the upper left: a round crown narrowing to the chin.
    const chin = (female ? 0.42 : 0.5) * rx;
    const jx = cx + Math.sin(yaw) * 8 * s;
    const head = () => {
      ctx.beginPath();
      ctx.ellipse(cx, cy - ry * 0.1, rx, ry * 0.92, 0, Math.PI, Math.PI * 2);
      ctx.bezierCurveTo(cx + rx, cy + ry * 0.55, jx + chin * 1.5, cy + ry * 0.98, jx, cy + ry);
      ctx.bezierCurveTo(jx - chin * 1.5, cy + ry * 0.98, cx - rx, cy + ry * 0.55, cx - rx, cy - ry * 0.1);
      ctx.closePath();
    };
    const hg = ctx.createRadialGradient(cx - rx * 0.35, cy - ry * 0.4, rx * 0.2, cx, cy, ry * 1.15);
    hg.addColorStop(0, shade(a.skin, 0.12));
    hg.addColorStop(0.7, a.skin);
    hg.addColorStop(1, shade(a.skin, -0.15));
    head();
    ctx.fillStyle = hg;
    ctx.fill();
    // Eyes with their lids, brows.
    const gx = (pose.gaze?.x ?? 0) * 4 * s,
      gy = (pose.gaze?.y ?? 0) * 3 * s;
    for (const side of [-1, 1]) {
      const e = P(side * 0.38, -0.05);
      if (e.seen < 0.1) continue;
      const w = 12 * s * clamp(e.seen, 0.3, 1),
        h = 7 * s;
      const open = 1 - clamp(pose.blink, 0, 1);
      ellipse(ctx, e.x, e.y, w, h * Math.max(open, 0.08), "#fbf8f4");
      if (open > 0.2) {
        ctx.save();
        ctx.beginPath();
        ctx.ellipse(e.x, e.y, w, h * open, 0, 0, TAU);
        ctx.clip();
        ellipse(
          ctx,
          e.x + gx + Math.sin(yaw) * 3 * s,
          e.y + gy,
          5.2 * s,
          5.2 * s,
          shade(a.hair === "side" ? "#4a77a8" : "#5a3b22", 0),
        );
        ellipse(ctx, e.x + gx + Math.sin(yaw) * 3 * s, e.y + gy, 2.5 * s, 2.5 * s, "#0d0b0a");
        ellipse(ctx, e.x + gx + Math.sin(yaw) * 3 * s - 1.6 * s, e.y + gy - 1.6 * s, 1.1 * s, 1.1 * s, "#ffffff");
        ctx.restore();
      }
      // Upper lid line.
      ctx.strokeStyle = shade(a.skin, -0.55);
      ctx.lineWidth = (female ? 2.4 : 1.6) * s;
      ctx.beginPath();
      ctx.ellipse(e.x, e.y, w * 1.05, h * Math.max(open, 0.1) * 1.05, 0, Math.PI * 1.05, Math.PI * 1.95);
      ctx.stroke();
      // Brow.
      const b = P(side * 0.4, -0.3);
      ctx.strokeStyle = old ? shade(a.hairColor, -0.2) : shade(a.hairColor, -0.05);
      ctx.lineWidth = (female ? 3 : 4.5) * s;
      ctx.lineCap = "round";
      ctx.beginPath();
      ctx.moveTo(b.x - side * 11 * s * clamp(b.seen, 0.3, 1), b.y + 2 * s);
      ctx.quadraticCurveTo(b.x, b.y - 4 * s, b.x + side * 11 * s * clamp(b.seen, 0.3, 1), b.y + 1 * s);
      ctx.stroke();
      if (old) {
        // Lines at the eyes' corners.
        ctx.strokeStyle = shade(a.skin, -0.3);
        ctx.lineWidth = 1 * s;
        for (const k of [-1, 0, 1]) {
          ctx.beginPath();
          ctx.moveTo(e.x + side * (w + 3 * s), e.y + k * 3 * s);
          ctx.lineTo(e.x + side * (w + 8 * s), e.y + k * 4.5 * s);
          ctx.stroke();
        }
      }
    }
    // Nose.
    const nTop = P(0, -0.02),
      nTip = P(0, 0.2, 1.12);
    ctx.strokeStyle = shade(a.skin, -0.3);
    ctx.lineWidth = 2 * s;
    ctx.beginPath();
    ctx.moveTo(nTop.x, nTop.y);
    ctx.quadraticCurveTo(nTip.x + Math.sin(yaw) * 6 * s, nTip.y - 4 * s, nTip.x, nTip.y + 4 * s);
    ctx.stroke();
    ellipse(ctx, nTip.x - 5 * s, nTip.y + 4 * s, 3 * s, 2 * s, shade(a.skin, -0.35));
    ellipse(ctx, nTip.x + 5 * s, nTip.y + 4 * s, 3 * s, 2 * s, shade(a.skin, -0.35));
    // Cheeks.
    for (const side of [-1, 1]) {
      const c = P(side * 0.55, 0.28);
      if (c.seen > 0.2)
        ellipse(ctx, c.x, c.y, 11 * s, 7 * s, female ? "rgba(230, 110, 110, 0.22)" : "rgba(200, 100, 90, 0.12)");
    }
    if (mid || old) {
      ctx.strokeStyle = shade(a.skin, -0.25);
      ctx.lineWidth = 1.2 * s;
      for (const side of [-1, 1]) {
        const c = P(side * 0.3, 0.3);
        ctx.beginPath();
        ctx.moveTo(c.x, c.y - 6 * s);
        ctx.quadraticCurveTo(c.x + side * 4 * s, c.y + 4 * s, c.x + side * 2 * s, c.y + 12 * s);
        ctx.stroke();
      }
    }
    if (old)
      for (const k of [0, 1, 2]) {
        const f = P(0, -0.62 + k * 0.07);
        ctx.beginPath();
        ctx.moveTo(f.x - 22 * s, f.y);
        ctx.quadraticCurveTo(f.x, f.y - 3 * s, f.x + 22 * s, f.y);
        ctx.stroke();
      }

    const m = P(0, 0.46);
    const mw = 19 * s * clamp(m.seen, 0.4, 1);
    const open = clamp(pose.mouth, 0, 1);
    // Beard, then the mouth over it.
    if (a.beard === "full") {
      ctx.beginPath();
      ctx.moveTo(cx - rx * 0.92, cy + ry * 0.05);
      ctx.quadraticCurveTo(cx - rx * 0.9, cy + ry * 1.05, cx, cy + ry * 1.08);
      ctx.quadraticCurveTo(cx + rx * 0.9, cy + ry * 1.05, cx + rx * 0.92, cy + ry * 0.05);
      ctx.quadraticCurveTo(cx + rx * 0.6, cy + ry * 0.55, m.x, m.y + 8 * s + open * 10 * s);
      ctx.quadraticCurveTo(cx - rx * 0.6, cy + ry * 0.55, cx - rx * 0.92, cy + ry * 0.05);
      ctx.fillStyle = shade(a.hairColor, -0.08);
      ctx.fill();
    } else if (a.beard === "stubble") {
      ctx.save();
      head();
      ctx.clip();
      ellipse(ctx, jx, cy + ry * 0.78, rx * 0.95, ry * 0.42, "rgba(20, 15, 12, 0.16)");
      ctx.restore();
    }

    // Mouth: closed, a soft smile; open, dark with a hint of teeth.
    if (open > 0.05) {
      ellipse(ctx, m.x, m.y + 2 * s, mw * (0.9 - 0.15 * open), (3 + 10 * open) * s, "#5a2323");
      ellipse(ctx, m.x, m.y - (1 - 2 * open) * s, mw * 0.6, 2.2 * s, "#f4efe9");
      ellipse(ctx, m.x, m.y + (4 + 8 * open) * s, mw * 0.45, 2.5 * s * open, "#c0646a");
    }
    ctx.strokeStyle = female ? "#b5505a" : shade(a.skin, -0.45);
    ctx.lineWidth = (female ? 3.2 : 2.4) * s;
    ctx.beginPath();
    ctx.moveTo(m.x - mw, m.y);
    ctx.quadraticCurveTo(m.x, m.y + (open > 0.05 ? -3 : 6) * s, m.x + mw, m.y);
    ctx.stroke();

    if (a.beard === "full") {
      // Moustache.
      ellipse(ctx, m.x - 11 * s, m.y - 7 * s - open * 2 * s, 13 * s, 4.5 * s, shade(a.hairColor, -0.12), 0.2);
      ellipse(ctx, m.x + 11 * s, m.y - 7 * s - open * 2 * s, 13 * s, 4.5 * s, shade(a.hairColor, -0.12), -0.2);
    }

    // Hair on top.
    ctx.fillStyle = a.hairColor;
    const top = cy - ry;
    const hx = Math.sin(yaw) * 6 * s;
    switch (a.hair) {
      case "long":
      case "bob": {
        ctx.beginPath();
        ctx.moveTo(cx - rx * 1.12, cy + (a.hair === "bob" ? ry * 0.55 : ry * 0.2));
        ctx.quadraticCurveTo(cx - rx * 1.25, top - ry * 0.2, cx + hx, top - ry * 0.12);
        ctx.quadraticCurveTo(
          cx + rx * 1.25,
          top - ry * 0.2,
          cx + rx * 1.12,
          cy + (a.hair === "bob" ? ry * 0.55 : ry * 0.2),
        );
        ctx.quadraticCurveTo(cx + rx * 0.95, cy - ry * 0.2, cx + rx * 0.3 + hx, top + ry * 0.28);
        ctx.quadraticCurveTo(cx - rx * 0.2, top + ry * 0.45, cx - rx * 0.95, cy - ry * 0.1);
        ctx.closePath();
        ctx.fill();
        break;
      }
      case "bun":
        ellipse(ctx, cx + hx, top - ry * 0.05, rx * 0.5, ry * 0.3, shade(a.hairColor, 0.05));
      // falls through: the rest is pulled back
      case "fade":
      case "buzz":
      case "short":
      case "side":
      case "wavy": {
        const thick = { bun: 0.32, fade: 0.2, buzz: 0.16, short: 0.3, side: 0.36, wavy: 0.42 }[a.hair];
        ctx.beginPath();
        ctx.moveTo(cx - rx * 1.02, cy - ry * 0.05);
        ctx.quadraticCurveTo(cx - rx * 1.08, top - ry * thick, cx + hx, top - ry * thick);
        ctx.quadraticCurveTo(cx + rx * 1.08, top - ry * thick, cx + rx * 1.02, cy - ry * 0.05);
        ctx.quadraticCurveTo(
          cx + rx * 0.9,
          top + ry * 0.3,
          cx + rx * (a.hair === "side" ? 0.2 : 0.5) + hx,
          top + ry * 0.26,
        );
        ctx.quadraticCurveTo(cx + hx, top + ry * (a.hair === "wavy" ? 0.38 : 0.3), cx - rx * 0.9, top + ry * 0.35);
        ctx.closePath();
        ctx.fill();
        if (a.hair === "side") {
          ctx.strokeStyle = shade(a.hairColor, -0.3);
          ctx.lineWidth = 2 * s;
          ctx.beginPath();
          ctx.moveTo(cx - rx * 0.35 + hx, top - ry * 0.1);
          ctx.quadraticCurveTo(cx - rx * 0.3 + hx, top + ry * 0.1, cx - rx * 0.5, top + ry * 0.3);
          ctx.stroke();
        }
        break;
      }
      case "curly":
      case "curlyShort":
        for (let i = 0; i < 11; i++) {
          const t = Math.PI + (i / 10) * Math.PI;
          ellipse(
            ctx,
            cx + hx + Math.cos(t) * rx * 0.92,
            top + ry * 0.28 + Math.sin(t) * ry * 0.42,
            rx * 0.3,
            ry * 0.24,
            shade(a.hairColor, (i % 2) * 0.08),
          );
        }
        break;
      case "receding": {
        for (const side of [-1, 1]) {
          ctx.beginPath();
          ctx.ellipse(cx + side * rx * 0.93, cy - ry * 0.2, rx * 0.13, ry * 0.3, side * 0.25, 0, TAU);
          ctx.fill();
        }
        ctx.globalAlpha = 0.55;
        ellipse(ctx, cx + hx, top + ry * 0.12, rx * 0.55, ry * 0.12, a.hairColor);
        ctx.globalAlpha = 1;
        break;
      }
    }

    // Glasses.
    if (a.glasses) {
      ctx.strokeStyle = "#1e1e22";
      ctx.lineWidth = 2.6 * s;
      const l = P(-0.38, -0.05),
        r = P(0.38, -0.05);
      for (const e of [l, r])
        if (e.seen > 0.1) {
          ctx.beginPath();
          ctx.roundRect(
            e.x - 17 * s * clamp(e.seen, 0.4, 1),
            e.y - 12 * s,
            34 * s * clamp(e.seen, 0.4, 1),
            22 * s,
            7 * s,
          );
          ctx.stroke();
        }
      if (l.seen > 0.1 && r.seen > 0.1) {
        ctx.beginPath();
        ctx.moveTo(l.x + 17 * s * clamp(l.seen, 0.4, 1), l.y - 2 * s);
        ctx.quadraticCurveTo((l.x + r.x) / 2, l.y - 6 * s, r.x - 17 * s * clamp(r.seen, 0.4, 1), r.y - 2 * s);
        ctx.stroke();
      }
    }
  }

  // The pose of a behaviour loop at t in [0, 1): every motion repeats a whole number of times, so the loop has no seam.
  function poseAt(type, t) {
    const blinkAt = (at) => Math.max(0, 1 - Math.abs(t - at) / 0.025);
    const blink = Math.max(blinkAt(0.22), blinkAt(0.71));
    const wave = (n, ph = 0) => Math.sin(TAU * (n * t + ph));
    const talk = (amount) =>
      amount * clamp(0.55 + 0.45 * wave(7) * wave(2, 0.1), 0, 1) * clamp(Math.abs(wave(11)) * 1.4, 0, 1);
    switch (type) {
      case "talk-neutral":
        return {
          yaw: 0.05 * wave(1),
          pitch: 0.03 * wave(2),
          mouth: talk(0.85),
          blink,
          gaze: { x: 0, y: 0 },
          lift: 1.5 * wave(3),
        };
      case "talk-agree":
        return {
          yaw: 0.04 * wave(1),
          pitch: 0.1 * wave(3),
          mouth: talk(0.6),
          blink,
          gaze: { x: 0, y: -0.1 },
          lift: 4 * wave(3),
        };
      case "idle-aside": {
        const away = smooth(0.3, 0.42, t) * (1 - smooth(0.62, 0.74, t));
        return {
          yaw: -0.45 * away,
          pitch: 0.02 * wave(1),
          mouth: 0,
          blink,
          gaze: { x: -1 * away, y: 0.1 },
          lift: 1.2 * wave(2),
        };
      }
      case "idle-monitor":
        return {
          yaw: 0.08 + 0.02 * wave(1),
          pitch: 0.1 + 0.015 * wave(2),
          mouth: 0,
          blink,
          gaze: { x: 0.3, y: 0.9 },
          lift: 1.2 * wave(2),
        };
      default:
        return { yaw: 0, pitch: 0, mouth: 0, blink: 0, gaze: { x: 0, y: 0 }, lift: 0 };
    }
  }

  const still = { yaw: 0, pitch: 0, mouth: 0, blink: 0, gaze: { x: 0, y: 0 }, lift: 0 };
  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };

  window.renderPhoto = async (a, variation, o) => {
    const canvas = new OffscreenCanvas(o.width, o.height);
    portrait(canvas.getContext("2d"), o.width, o.height, a, variation, still);
    const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: o.quality });
    return toBase64(new Uint8Array(await blob.arrayBuffer()));
  };

  window.renderClip = async (a, variation, type, o) => {
    const frames = o.fps * o.seconds;
    const canvas = new OffscreenCanvas(o.width, o.height);
    const ctx = canvas.getContext("2d");
    const chunks = [];
    let failure = null;
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        chunks.push({ key: chunk.type === "key", data: toBase64(data) });
      },
      error: (e) => (failure = String(e)),
    });
    encoder.configure({
      codec: o.codec,
      width: o.width,
      height: o.height,
      bitrate: o.bitrate,
      framerate: o.fps,
      latencyMode: "quality",
    });
    const step = 1e6 / o.fps;
    for (let i = 0; i < frames; i++) {
      portrait(ctx, o.width, o.height, a, variation, poseAt(type, i / frames));
      const frame = new VideoFrame(canvas, { timestamp: Math.round(i * step), duration: Math.round(step) });
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await encoder.flush();
    encoder.close();
    if (failure) throw new Error(failure);
    return chunks;
  };
}

// ---- MP4 writing (VP9 samples, one track, the index before the data) ---------------------------

function box(type, ...parts) {
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + body.length, 0);
  head.write(type, 4, "latin1");
  return Buffer.concat([head, body]);
}
const full = (type, version, flags, ...parts) => {
  const vf = Buffer.alloc(4);
  vf.writeUInt32BE(((version & 255) << 24) | (flags & 0xffffff), 0);
  return box(type, vf, ...parts);
};
const u32 = (...v) => {
  const b = Buffer.alloc(4 * v.length);
  v.forEach((x, i) => b.writeUInt32BE(x >>> 0, 4 * i));
  return b;
};
const u16 = (...v) => {
  const b = Buffer.alloc(2 * v.length);
  v.forEach((x, i) => b.writeUInt16BE(x & 0xffff, 2 * i));
  return b;
};
const MATRIX = u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000);

function mp4(samples, o) {
  const timescale = o.fps * 100;
  const delta = 100;
  const duration = samples.length * delta;
  const ms = Math.round((samples.length * 1000) / o.fps);
  const [profile, level, depth] = o.codec.split(".").slice(1).map(Number);
  const vpcC = full("vpcC", 1, 0, Buffer.from([profile, level, (depth << 4) | (1 << 1) | 0, 1, 1, 1]), u16(0));
  const compressor = Buffer.alloc(32);
  const vp09 = box(
    "vp09",
    Buffer.alloc(6),
    u16(1), // data reference index
    Buffer.alloc(16),
    u16(o.width, o.height),
    u32(0x480000, 0x480000, 0),
    u16(1),
    compressor,
    u16(0x18, 0xffff),
    vpcC,
  );
  const sizes = samples.map((s) => s.data.length);
  const keys = samples.map((s, i) => (s.key ? i + 1 : 0)).filter(Boolean);
  const stblWith = (offset) =>
    box(
      "stbl",
      full("stsd", 0, 0, u32(1), vp09),
      full("stts", 0, 0, u32(1, samples.length, delta)),
      full("stss", 0, 0, u32(keys.length, ...keys)),
      full("stsc", 0, 0, u32(1, 1, samples.length, 1)),
      full("stsz", 0, 0, u32(0, samples.length, ...sizes)),
      full("stco", 0, 0, u32(1, offset)),
    );
  const moovWith = (offset) =>
    box(
      "moov",
      full(
        "mvhd",
        0,
        0,
        u32(0, 0, 1000, ms, 0x10000),
        u16(0x100, 0),
        Buffer.alloc(8),
        MATRIX,
        Buffer.alloc(24),
        u32(2),
      ),
      box(
        "trak",
        full(
          "tkhd",
          0,
          3,
          u32(0, 0, 1, 0, ms),
          Buffer.alloc(8),
          u16(0, 0, 0, 0),
          MATRIX,
          u32(o.width << 16, o.height << 16),
        ),
        box(
          "mdia",
          full("mdhd", 0, 0, u32(0, 0, timescale, duration), u16(0x55c4, 0)),
          full("hdlr", 0, 0, u32(0), Buffer.from("vide"), Buffer.alloc(12), Buffer.from("VideoHandler\0")),
          box(
            "minf",
            full("vmhd", 0, 1, u16(0, 0, 0, 0)),
            box("dinf", full("dref", 0, 0, u32(1), full("url ", 0, 1))),
            stblWith(offset),
          ),
        ),
      ),
    );
  const ftyp = box("ftyp", Buffer.from("isom"), u32(0x200), Buffer.from("isomiso2mp41"));
  const moovSize = moovWith(0).length;
  const data = Buffer.concat(samples.map((s) => s.data));
  return Buffer.concat([ftyp, moovWith(ftyp.length + moovSize + 8), box("mdat", data)]);
}

// ---- run ---------------------------------------------------------------------------------------

const server = createServer((_, res) =>
  res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>avatars</title>"),
);
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
});
try {
  const page = await browser.newPage();
  // A page of its own origin: the video encoder exists only in a secure context.
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(`(${pageCode.toString()})()`);
  mkdirSync(outDir, { recursive: true });
  let total = 0;
  for (const a of AVATARS)
    for (const v of VARIATIONS) {
      const b64 = await page.evaluate(([a, v, o]) => window.renderPhoto(a, v, o), [a, v, PHOTO]);
      const bytes = Buffer.from(b64, "base64");
      writeFileSync(join(outDir, `p${a.n}-${v}.jpg`), bytes);
      total += bytes.length;
    }
  console.log(`72 photos, ${(total / 1024).toFixed(0)} KiB`);
  total = 0;
  for (const [n, v, type] of CLIPS) {
    const a = AVATARS.find((x) => x.n === n);
    const chunks = await page.evaluate(([a, v, t, o]) => window.renderClip(a, v, t, o), [a, v, type, CLIP]);
    const bytes = mp4(
      chunks.map((c) => ({ key: c.key, data: Buffer.from(c.data, "base64") })),
      CLIP,
    );
    writeFileSync(join(outDir, `p${n}-${v}-${type}.mp4`), bytes);
    total += bytes.length;
  }
  console.log(`5 clips, ${(total / 1024).toFixed(0)} KiB`);
} finally {
  await browser.close();
  server.close();
}
