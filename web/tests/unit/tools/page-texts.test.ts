// The build's start texts of a page: the prefixes its code names, and the part of a table under
// them, read from the text files as they are written.
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { namedPrefixes, readTable, tablePart } from "../../../tools/page-texts";
import { bundles } from "../support/texts";

const known = new Set(["bar", "lang", "cam", "app"]);

describe("start texts of a page", () => {
  it("finds the prefixes that strings and templates name, and nothing else", () => {
    const code = `a("bar.on");b('cam.title');c=\`lang.\${x}\`;d="phone.open";e="foo.bar";f="x bar.no";g=app.bar;`;
    expect([...namedPrefixes(code, known)].sort()).toEqual(["bar", "cam", "lang"]);
  });

  it("keeps every key under the prefixes and no other", () => {
    const table = { "bar.on": "On", "bar.status.off": "Off", "barber.x": "X", "lang.de": "German", "cam.t": "C" };
    expect(tablePart(table, new Set(["bar", "lang"]))).toEqual({
      "bar.on": "On",
      "bar.status.off": "Off",
      "lang.de": "German",
    });
  });

  it("reads a text file as the module's default export", () => {
    const root = resolve(import.meta.dirname, "../../../src");
    expect(readTable(resolve(root, "ui/texts/ar.ts"))).toEqual(bundles["ui"]!["ar"]);
    expect(readTable(resolve(root, "features/camera/texts/en-US.ts"))).toEqual(bundles["features/camera"]!["en-US"]);
  });
});
