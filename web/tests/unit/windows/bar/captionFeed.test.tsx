// The bar's caption feed belongs to the account it was said under: a sign-out
// ends the conversation (its sentences and the line left waiting go), and so
// does the sign-in after it; the first sign-in of the page keeps what a run
// that started with the application has said.
import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let F: typeof import("../../../../src/windows/bar/island/captionFeed");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  F = await import("../../../../src/windows/bar/island/captionFeed");
});

const langs = { mine: "en", target: "pt" };

describe("the bar's caption feed", () => {
  it("forgets the conversation when the account changes, not when the first one arrives", async () => {
    let feed: ReturnType<typeof F.useCaptionFeed> | null = null;
    function Reader() {
      feed = F.useCaptionFeed();
      return null;
    }
    const view = (account: string) => (
      <F.CaptionFeedProvider account={account} langs={langs} showLive meetingOpen={false} onNewCaption={() => {}}>
        <Reader />
      </F.CaptionFeedProvider>
    );
    const said = () => ({
      sentences: feed!.history.map((p) => p.src),
      live: feed!.live?.text ?? null,
    });
    const say = (seq: number, src: string, waiting: string) =>
      act(async () => {
        shell.fire("vt://event", { direction: "out", event: { type: "sentence", seq, src, dst: src.toUpperCase() } });
        shell.fire("vt://event", { direction: "out", event: { type: "partial", text: waiting } });
      });

    const page = render(view(""));
    await act(async () => {});
    await say(1, "before the account was read", "and so");
    page.rerender(view("u1"));
    await act(async () => {});
    expect(said()).toEqual({ sentences: ["before the account was read"], live: "and so" });

    await say(2, "we start with the budget", "and then the quarterly");
    page.rerender(view(""));
    await act(async () => {});
    expect(said()).toEqual({ sentences: [], live: null });

    // What the stopping run still sends while nobody is signed in goes with the next sign-in.
    await say(3, "late", "later");
    page.rerender(view("u1"));
    await act(async () => {});
    expect(said()).toEqual({ sentences: [], live: null });
  });
});
