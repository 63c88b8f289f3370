// The build's start texts of a page: the part of a table that its code names, whole or by the
// start it completes at run time, read from the text files as they are written.
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { namedTexts, readTable, tablePart } from "../../../tools/page-texts";
import { bundles } from "../support/texts";

describe("start texts of a page", () => {
  const table = {
    "bar.on": "On",
    "bar.status.off": "Off",
    "bar.status.on": "Translating",
    "lang.de": "German",
    "issue.mic": "No microphone",
    "phone.title": "Phone",
  };

  it("keeps the keys the code names whole, and every key that a named start begins", () => {
    const code = `a("bar.on");b=\`bar.status.\${s}\`;c="issue."+x;d={id:"phone.open"};e="x bar.on";f='lang.fr'`;
    expect(tablePart(table, namedTexts(code))).toEqual({
      "bar.on": "On",
      "bar.status.off": "Off",
      "bar.status.on": "Translating",
      "issue.mic": "No microphone",
    });
  });

  it("reads a text file as the module's default export", () => {
    const root = resolve(import.meta.dirname, "../../../src");
    expect(readTable(resolve(root, "ui/texts/ar.ts"))).toEqual(bundles["ui"]!["ar"]);
    expect(readTable(resolve(root, "features/camera/texts/en-US.ts"))).toEqual(bundles["features/camera"]!["en-US"]);
  });
});
