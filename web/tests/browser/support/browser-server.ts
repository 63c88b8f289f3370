// One Chromium for the whole browser test run: launched here before the first
// file and closed after the last; each file's harness connects to it, and each
// page still gets a context of its own (storage, locale, viewport, clock).
// Starting Chromium costs a few CPU-seconds and seconds of waiting, which each
// of the files used to pay.
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";
import { launchOptions } from "./chromium";

declare module "vitest" {
  export interface ProvidedContext {
    browserEndpoint: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await chromium.launchServer(launchOptions);
  project.provide("browserEndpoint", server.wsEndpoint());
  return () => server.close();
}
