// The camera's page store and its hooks against a port of the test's own, the
// delay helpers, the camera texts and the label strip's key.
import { describe, expect, it, vi } from "vitest";
import { act, render, renderHook, waitFor } from "@testing-library/react";
import {
  sampleFromQuery,
  useCameraList,
  useVcamControls,
  useVcamStatus,
  VcamStore,
  type VcamPort,
} from "../../../../src/features/camera/store";
import { effectiveCameraDelay, formatDelaySeconds, outLatencyMs } from "../../../../src/features/camera/delay";
import { camText, camTextFor } from "../../../../src/features/camera/texts";
import { badgeKey, cameraDelayTarget, delayWorthSending, translatingOut } from "../../../../src/features/camera/duties";
import { sampleCameraStatus } from "../../../../src/features/camera/rules/camera";
import type { VcamStatus } from "../../../../src/platform/types";
import { applyLocale } from "../../../../src/platform/i18n/locale";

const live = () => sampleCameraStatus("live", "linux") as VcamStatus;

function port(change: Partial<VcamPort> = {}): VcamPort & { fireStatus: (s: VcamStatus) => void } {
  let handler: ((s: VcamStatus) => void) | null = null;
  const p = {
    inShell: true,
    status: vi.fn(async () => live()),
    onStatus: vi.fn(async (h: (s: VcamStatus) => void) => {
      handler = h;
      return () => {};
    }),
    setEnabled: vi.fn(async (on: boolean) => ({ ...live(), enabled: on, state: on ? "starting" : "off" })),
    setSource: vi.fn(async () => live()),
    setCamera: vi.fn(async (id: string | null) => ({ ...live(), cameraId: id })),
    install: vi.fn(async () => live()),
    openPrivacy: vi.fn(async () => null),
    listCameras: vi.fn(async () => [{ id: "0", name: "Integrated Camera" }]),
    preview: vi.fn(async () => null),
    sample: () => null,
    ...change,
    fireStatus: (s: VcamStatus) => handler?.(s),
  };
  return p;
}

describe("the page store", () => {
  it("starts once for every view of the page; events replace the status", async () => {
    const p = port();
    const store = new VcamStore(p);
    function View() {
      const s = useVcamStatus(store);
      return <span>{s?.state ?? "none"}</span>;
    }
    const { container } = render(
      <>
        <View />
        <View />
      </>,
    );
    await waitFor(() => expect(container.textContent).toBe("livelive"));
    expect(p.status).toHaveBeenCalledTimes(1);
    expect(p.onStatus).toHaveBeenCalledTimes(1);
    act(() => p.fireStatus({ ...live(), state: "error" }));
    expect(container.textContent).toBe("errorerror");
  });

  it("an event that arrives before the first answer is not overwritten by it", async () => {
    let answer: (s: VcamStatus) => void = () => {};
    const p = port({ status: () => new Promise((ok) => (answer = ok)) });
    const store = new VcamStore(p);
    const { result } = renderHook(() => useVcamStatus(store));
    await waitFor(() => expect(p.onStatus).toHaveBeenCalled());
    act(() => p.fireStatus({ ...live(), state: "starting" }));
    await act(async () => answer(live()));
    expect(result.current?.state).toBe("starting");
  });

  it("controls mark what runs, keep the answered status, and report a failure until the next operation", async () => {
    let fail = false;
    const p = port({
      setEnabled: vi.fn(async (on: boolean) => {
        if (fail) throw "boom";
        return { ...live(), enabled: on, state: on ? "starting" : "off" };
      }),
    });
    const store = new VcamStore(p);
    const { result } = renderHook(() => useVcamControls(store));
    await waitFor(() => expect(result.current.status?.state).toBe("live"));
    await act(() => result.current.setEnabled(false));
    expect(result.current.status?.state).toBe("off");
    expect(result.current.pending).toBeNull();
    fail = true;
    await act(() => result.current.setEnabled(true));
    expect(result.current.failed).toBe(true);
    expect(result.current.status?.state).toBe("off");
    fail = false;
    await act(() => result.current.setCamera(null));
    expect(result.current.failed).toBe(false);
    expect(p.setCamera).toHaveBeenCalledWith(null);
    // Only the webcam is offered: any source asks the native side for the camera.
    await act(() => result.current.setSource("own_avatar"));
    expect(p.setSource).toHaveBeenCalledWith("camera");
  });

  it("outside the application the controls change the sample; the list is the sample webcams", async () => {
    const p = port({ inShell: false, sample: () => live() });
    const store = new VcamStore(p);
    const { result } = renderHook(() => ({ c: useVcamControls(store), list: useCameraList(true, store) }));
    expect(result.current.c.status?.state).toBe("live");
    await act(() => result.current.c.setSource("own_avatar"));
    expect(result.current.c.status?.source).toBe("own_avatar");
    await act(() => result.current.c.install());
    expect(result.current.c.status).toMatchObject({ installed: true, enabled: true, state: "starting" });
    expect(result.current.list.map((c) => c.id)).toEqual(["cam-1", "cam-2"]);
    expect(p.setSource).not.toHaveBeenCalled();
  });

  it("a webcam list that arrives after the panel closed is dropped; a failed list is empty", async () => {
    let answer: (l: { id: string; name: string }[]) => void = () => {};
    const p = port({
      listCameras: vi.fn(() => new Promise<{ id: string; name: string }[]>((ok) => (answer = ok))),
    });
    const store = new VcamStore(p);
    const { result, rerender } = renderHook(({ open }) => useCameraList(open, store), { initialProps: { open: true } });
    rerender({ open: false });
    await act(async () => answer([{ id: "1", name: "Late" }]));
    expect(result.current).toEqual([]);
    const q = port({ listCameras: vi.fn((): Promise<{ id: string; name: string }[]> => Promise.reject("no")) });
    const { result: r2 } = renderHook(() => useCameraList(true, new VcamStore(q)));
    await waitFor(() => expect(q.listCameras).toHaveBeenCalled());
    expect(r2.current).toEqual([]);
  });

  it("the preview sample follows the page's address", () => {
    expect(sampleFromQuery("")).toBeNull();
    expect(sampleFromQuery("?vcam=error&os=windows")).toMatchObject({ state: "error", backend: "mf" });
    expect(sampleFromQuery("?view=avatar-island&face=busy")).toMatchObject({
      state: "live",
      source: "bank_avatar",
      bankReady: true,
      face: "busy",
    });
    expect(sampleFromQuery("?view=avatar-island&face=dancing")?.face).toBe("off");
  });
});

describe("delay helpers", () => {
  it("an out sentence's finite total latency, nothing else", () => {
    expect(outLatencyMs({ direction: "out", latency: { total_ms: 1234 } })).toBe(1234);
    for (const s of [
      { direction: "in", latency: { total_ms: 1234 } },
      { direction: "out", latency: { total_ms: "1234" } },
      { direction: "out", latency: { total_ms: Number.NaN } },
      { direction: "out", latency: null },
      { direction: "out" },
      null,
    ])
      expect(outLatencyMs(s)).toBeNull();
  });

  it("the delay in force: only for camera video with translated audio", () => {
    const auto = { enabled: true, auto: true, manualMs: 1500 };
    const manual = { enabled: true, auto: false, manualMs: 2500 };
    const cam = { video: "camera", audio: "translated" } as const;
    expect(effectiveCameraDelay(cam, auto, null)).toBe(1200);
    expect(effectiveCameraDelay(cam, auto, 9000)).toBe(4000);
    expect(effectiveCameraDelay(cam, manual, 900)).toBe(2500);
    expect(effectiveCameraDelay({ video: "lipsync", audio: "translated" }, manual, null)).toBe(2500);
    expect(effectiveCameraDelay({ ...cam, audio: "original" }, manual, 900)).toBe(0);
    expect(effectiveCameraDelay({ ...cam, video: "avatar" }, manual, 900)).toBe(0);
    expect(effectiveCameraDelay(cam, { ...manual, enabled: false }, 900)).toBe(0);
    // The bar's target repairs the stored value first.
    expect(cameraDelayTarget(cam, { enabled: true, auto: false, manualMs: "oops" }, null)).toBe(1500);
    expect(cameraDelayTarget(cam, "not an object", 1640.6)).toBe(1641);
  });

  it("sends a new delay only when it moved 50 ms or fell to 0", () => {
    expect(delayWorthSending(1500, null)).toBe(true);
    expect(delayWorthSending(1530, 1500)).toBe(false);
    expect(delayWorthSending(1550, 1500)).toBe(true);
    expect(delayWorthSending(0, 30)).toBe(true);
    expect(delayWorthSending(0, 0)).toBe(false);
  });

  it("seconds with one decimal in the locale's digits", () => {
    expect(formatDelaySeconds(1500, "en-US")).toBe("1.5");
    expect(formatDelaySeconds(1449, "en-US")).toBe("1.4");
    expect(formatDelaySeconds(0, "de")).toBe("0,0");
  });
});

describe("camera texts", () => {
  it("the locale's text, else English, else the key; placeholders filled only when named", () => {
    expect(camText("cam.support", { code: "V-VC05" })).toBe("code V-VC05");
    expect(camTextFor("pt-BR", "cam.retry")).toBe("Tentar de novo");
    expect(camText("cam.mode.badges", { other: 1 })).toBe("The others see: {list}");
    expect(camText("cam.nothing.here")).toBe("cam.nothing.here");
    applyLocale("pt-BR");
    expect(camText("cam.button")).toBe("Câmera Velmora");
  });
});

describe("the label strip's key", () => {
  const running = { status: "running", passthrough: false };
  it("translation while translating out with the label on; none without video or without the label", () => {
    const cam = { video: "camera", audio: "translated" } as const;
    expect(badgeKey(cam, undefined, "de")).toBe("translation@de");
    expect(badgeKey(cam, true, "")).toBe("translation@en");
    expect(badgeKey(cam, false, "de")).toBe("");
    expect(badgeKey({ ...cam, audio: "original" }, true, "de")).toBe("");
    expect(badgeKey({ video: "none", audio: "translated" }, true, "de")).toBe("");
    expect(badgeKey({ video: "avatar", audio: "original" }, false, "de")).toBe("avatar@de");
    expect(badgeKey({ video: "avatar", audio: "translated" }, true, "ar")).toBe("avatar+translation@ar");
    expect(translatingOut(running, { translateOut: true })).toBe(true);
    expect(translatingOut(running, { translateOut: false })).toBe(false);
    expect(translatingOut({ ...running, passthrough: true }, { translateOut: true })).toBe(false);
    expect(translatingOut({ status: "starting", passthrough: false }, { translateOut: true })).toBe(false);
    expect(translatingOut(running, { translateOut: false }, { active: true, callVoice: "translated" })).toBe(true);
    expect(translatingOut(running, { translateOut: true }, { active: true, callVoice: "original" })).toBe(false);
  });
});
