// One meter model per view: fed while active, reset when its input stops so a
// restarted test begins in "wait" with an empty history.

import { useRef } from "react";
import { MeterModel, type MeterReading, type MeterSample } from "./meterModel";

const monotonic = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

export function useMeter(sample: MeterSample | null | undefined, active: boolean): MeterReading | null {
  const model = useRef<MeterModel | null>(null);
  const lastSample = useRef<MeterSample | null>(null);
  const lastReading = useRef<MeterReading | null>(null);
  model.current ??= new MeterModel();
  if (!active || !sample) {
    model.current.reset();
    lastSample.current = null;
    lastReading.current = null;
    return null;
  }
  // A re-render with the same sample object must not count it twice.
  if (sample !== lastSample.current) {
    lastSample.current = sample;
    lastReading.current = model.current.push(sample, monotonic());
  }
  return lastReading.current;
}
