// The room views' rules as a user meets them: people chips, names as text, the
// long wait, the agent's interval, and the entry's upcoming meetings and codes.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SalaCard, type SalaView } from "../../../../src/features/meetings/views/SalaCard";
import {
  AGENT_EVERY_KEY,
  AgentViewControl,
  formatInterval,
  type AgentView,
} from "../../../../src/features/meetings/views/AgentView";
import { SalaEntry, type SalaEntryProps } from "../../../../src/features/meetings/views/SalaEntry";
import { fillEntryRequest } from "../../../../src/features/meetings/sala/entry";
import { initialCallVoice } from "../../../../src/features/meetings/sala/callVoice";
import type { Participant } from "../../../../src/features/meetings/rules/rooms";
import { emptyRoomCaptions } from "../../../../src/features/captions/records";
import type { Meeting } from "../../../../src/features/meetings/rules/meetings";

const NOW = new Date(2026, 2, 2, 10, 0, 0).getTime();

const person = (id: string, name: string, over: Partial<Participant> = {}): Participant => ({
  id,
  name,
  role: "participant",
  speaks: "pt",
  hears: "pt",
  owner: false,
  speaking: false,
  muted: false,
  agent: false,
  voice: null,
  ...over,
});

function room(people: Participant[], over: Partial<SalaView> = {}): SalaView {
  return {
    entry: null,
    switchTo: null,
    busy: false,
    error: null,
    active: true,
    state: {
      room: "kqd-vnra-xtp",
      role: "participant",
      speaks: "pt",
      hears: "en",
      callVoice: "translated",
      owner: true,
      participantId: "me",
      roster: null,
    },
    join: null,
    conn: "ready",
    waitingSince: null,
    roster: { participants: people, langs: [], listeners: 0 },
    captions: emptyRoomCaptions(),
    ready: null,
    knocks: [],
    inviteOpen: false,
    callVoice: initialCallVoice(NOW),
    voiceForOthers: false,
    voiceOriginal: false,
    setHears: vi.fn(),
    leave: vi.fn(async () => {}),
    admit: vi.fn(),
    deny: vi.fn(),
    setInviteOpen: vi.fn(),
    confirmSwitch: vi.fn(async () => {}),
    cancelSwitch: vi.fn(),
    ...over,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe("room card", () => {
  it("four people show two chips and +2 (the others named in its tooltip); three show three", () => {
    const four = [
      person("p3", "Carla Dias"),
      person("me", "Ana Souza"),
      person("p2", "Bruno Lima"),
      person("p4", "Dan Ng"),
    ];
    const { container, rerender } = render(<SalaCard sala={room(four)} onCopyInvite={() => {}} />);
    const chips = () => [...container.querySelectorAll("[data-person-chip]")].map((c) => c.textContent);
    // The user first, as "you".
    expect(chips()).toEqual(["ASyou", "CDCarla"]);
    const more = container.querySelector("[data-people-more]")!;
    expect(more.textContent).toBe("+2");
    expect(more.getAttribute("title")).toBe("Bruno Lima, Dan Ng");
    rerender(<SalaCard sala={room(four.slice(0, 3))} onCopyInvite={() => {}} />);
    expect(chips()).toHaveLength(3);
    expect(container.querySelector("[data-people-more]")).toBeNull();
  });

  it("shows names and captions from other people as text, never as markup", () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const captions = emptyRoomCaptions();
    captions.finals = [
      {
        key: "1-pt",
        seq: 1,
        speaker: "p2",
        name: evil,
        srcLang: "de",
        lang: "pt",
        text: "<b>olá</b>",
        src: "<i>hallo</i>",
        final: true,
        self: false,
        at: NOW,
      },
    ];
    const { container } = render(
      <SalaCard sala={room([person("me", "Ana"), person("p2", evil)], { captions })} onCopyInvite={() => {}} />,
    );
    expect(container.querySelector("img[src=x], b, i")).toBeNull();
    expect(container.textContent).toContain("<b>olá</b>");
    fireEvent.click(screen.getByRole("button", { name: "See who is in the meeting" }));
    expect(container.querySelector("[data-person=p2]")!.textContent).toContain(evil);
    expect(container.querySelector("img[src=x]")).toBeNull();
  });

  it("after 10 minutes of waiting asks once whether to keep waiting; dismissing hides it for that wait", () => {
    const waiting = (since: number) => room([], { waitingSince: since, conn: "connecting" });
    const { container, rerender } = render(<SalaCard sala={waiting(NOW)} onCopyInvite={() => {}} />);
    expect(container.querySelector("[data-sala-card=waiting]")).not.toBeNull();
    expect(container.querySelector("[data-people-toggle]")).toBeNull();
    act(() => void vi.advanceTimersByTime(599_000));
    expect(container.querySelector("[data-waiting-long]")).toBeNull();
    expect(container.querySelector("[data-waiting-since]")!.textContent).toBe("waiting for 9:59");
    act(() => void vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByRole("button", { name: "Keep waiting" }));
    act(() => void vi.advanceTimersByTime(60_000));
    expect(container.querySelector("[data-waiting-long]")).toBeNull();
    // A new wait asks again once it is long.
    rerender(<SalaCard sala={waiting(NOW + 61_000 - 600_000)} onCopyInvite={() => {}} />);
    expect(container.querySelector("[data-waiting-long]")).not.toBeNull();
  });

  it("the status chip leaves the room", () => {
    const sala = room([person("me", "Ana")]);
    render(<SalaCard sala={sala} onCopyInvite={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /Leave the meeting/ }));
    expect(sala.leave).toHaveBeenCalled();
  });
});

describe("agent view", () => {
  const off: AgentView = { enabled: false, everyS: 0, lastAgoS: null, source: null, stale: false };

  it.each([
    [90, "1 min 30 s"],
    [900, "15 min"],
    [20, "20 s"],
  ])("%i seconds read %s", (s, text) => expect(formatInterval(s)).toBe(text));

  it("a stored interval that is not a choice falls back to 20; a picked one is kept and sent while on", () => {
    localStorage.setItem(AGENT_EVERY_KEY, "30");
    const onSet = vi.fn();
    const { container, rerender } = render(<AgentViewControl view={off} onSet={onSet} />);
    expect(container.querySelector("[data-agent-every]")!.getAttribute("data-agent-every")).toBe("20");
    rerender(
      <AgentViewControl view={{ ...off, enabled: true, everyS: 20, lastAgoS: 4, source: "window" }} onSet={onSet} />,
    );
    fireEvent.click(container.querySelector("[data-agent-every]")!);
    fireEvent.click(container.querySelector("[data-agent-choice='90']")!);
    expect(localStorage.getItem(AGENT_EVERY_KEY)).toBe("90");
    expect(onSet).toHaveBeenCalledWith(true, 90);
    expect(container.querySelector("[data-agent-status]")!.textContent).toBe(
      "The agent is seeing the call · last screenshot 4 s ago",
    );
  });
});

describe("room entry", () => {
  function entry(over: Partial<SalaEntryProps> = {}, request = fillEntryRequest({ kind: "call" })) {
    const sala = {
      entry: request,
      busy: false,
      error: null,
      create: vi.fn(async () => {}),
      enter: vi.fn(async () => {}),
      closeEntry: vi.fn(),
    };
    const props: SalaEntryProps = {
      sala,
      mine: "pt",
      signedOut: false,
      onSignIn: vi.fn(),
      onCreateMeeting: vi.fn(),
      onOpenMeeting: vi.fn(),
      upcoming: [],
      now: NOW,
      onAgenda: vi.fn(),
      callOpen: false,
      resolveVenue: vi.fn(async () => "app" as const),
      ...over,
    };
    return { props, sala, ...render(<SalaEntry {...props} />) };
  }
  const meeting = (id: string, startsAt: number, durationMin: number, status = "scheduled"): Meeting => ({
    id,
    title: `Title ${id}`,
    startsAt,
    durationMin,
    status,
  });

  it("a meeting begun 5 minutes ago shows now with a Join button; one in 11 minutes shows today without one", () => {
    const upcoming = [meeting("aaa-bbbb-ccc", NOW - 300_000, 60), meeting("ddd-eeee-fff", NOW + 660_000, 30)];
    const { container, props } = entry({ upcoming });
    const rows = [...container.querySelectorAll("[data-upcoming]")];
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/^09:55Title aaa-bbbb-cccnowJoin$/),
      "10:11Title ddd-eeee-ffftoday",
    ]);
    fireEvent.click(rows[0]!.querySelector("button")!);
    expect(props.onOpenMeeting).toHaveBeenCalledWith("aaa-bbbb-ccc");
  });

  it("a pasted link joins its room with the language chosen here, not the link's; abc alone is invalid", async () => {
    const { container, sala } = entry();
    const code = container.querySelector<HTMLInputElement>("[data-sala-code]")!;
    const join = container.querySelector<HTMLButtonElement>("[data-sala-join]")!;
    fireEvent.input(code, { target: { value: "abc" } });
    expect(join.disabled).toBe(true);
    expect(container.querySelector("[data-sala-invalid]")!.textContent).toBe("Invalid meeting link.");
    fireEvent.input(code, { target: { value: "velmora://sala/abc-defg-hij?hear=ja" } });
    expect(container.querySelector("[data-sala-invalid]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    fireEvent.click(container.querySelector("[data-listen-only]")!);
    await act(async () => void fireEvent.click(join));
    expect(sala.enter).toHaveBeenCalledWith({
      room: "abc-defg-hij",
      speaks: "pt",
      hears: "pt",
      callVoice: "auto",
      visibility: "private",
      role: "listener",
    });
  });

  it("the join step of a link shows its languages and joins with one confirmation; a video room opens the meeting window", async () => {
    const request = fillEntryRequest({ mode: "join", room: "abc-defg-hij", hear: "en", speak: "pt" });
    const { container, sala, props } = entry({}, request);
    expect(container.querySelector("[data-lang-field=pt]")).not.toBeNull();
    expect(container.querySelector("[data-lang-field=en]")).not.toBeNull();
    await act(async () => void fireEvent.click(container.querySelector("[data-sala-primary=join]")!));
    expect(sala.enter).toHaveBeenCalledWith(
      expect.objectContaining({ room: "abc-defg-hij", hears: "en", speaks: "pt" }),
    );
    expect(props.onOpenMeeting).not.toHaveBeenCalled();

    const video = entry({ resolveVenue: vi.fn(async () => "video" as const) }, request);
    await act(async () => void fireEvent.click(video.container.querySelector("[data-sala-primary=join]")!));
    expect(video.props.onOpenMeeting).toHaveBeenCalledWith("abc-defg-hij");
    expect(video.sala.enter).not.toHaveBeenCalled();
  });

  it("creating for the open call always takes part; a video meeting goes to the web; signed out, every path signs in", () => {
    const { container, sala, props, unmount } = entry();
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    fireEvent.click(container.querySelector("[data-listen-only]")!);
    fireEvent.click(container.querySelector("[data-visibility=public] input")!);
    fireEvent.click(container.querySelector("[data-sala-primary=call]")!);
    expect(sala.create).toHaveBeenCalledWith(
      expect.objectContaining({ room: "", role: "participant", visibility: "public" }),
    );
    fireEvent.click(container.querySelector("[data-choice=meeting] input")!);
    fireEvent.click(container.querySelector("[data-sala-primary=meeting]")!);
    expect(props.onCreateMeeting).toHaveBeenCalledWith("public");
    unmount();

    const out = entry({ signedOut: true });
    expect(out.container.querySelector("[data-sala-primary]")!.textContent).toBe("Sign in");
    fireEvent.click(out.container.querySelector("[data-sala-primary]")!);
    expect(out.props.onSignIn).toHaveBeenCalled();
    expect(out.sala.create).not.toHaveBeenCalled();
  });
});
