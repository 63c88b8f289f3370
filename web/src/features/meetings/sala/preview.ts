// Rooms outside the application: the page's parameter "sala" seeds the room
// model with a fixed scenario of demonstration people and captions, so every
// state of the room views can be shown in a plain browser.
import type { RoomStatus } from "../../engine";
import { emptyRoomCaptions, type RoomCaptions } from "../../captions";
import type { Participant, Roster } from "../rules/rooms";
import { initialCallVoice } from "./callVoice";
import { fillEntryRequest } from "./entry";
import type { SalaSnapshot } from "./salaModel";

export const PREVIEW_ROOM = "kqd-vnra-xtp";

const person = (p: Partial<Participant> & Pick<Participant, "id" | "name">): Participant => ({
  role: "participant",
  speaks: "pt",
  hears: "pt",
  owner: false,
  speaking: false,
  muted: false,
  agent: false,
  voice: null,
  ...p,
});

function people(owner: boolean, guest: boolean): Participant[] {
  return [
    person({ id: guest ? "g_me" : "me", name: "Ana Souza", speaks: "pt", hears: "pt", owner }),
    person({
      id: "p-hanna",
      name: "Hanna Weber",
      speaks: "de",
      hears: "de",
      owner: !owner,
      speaking: true,
      voice: { state: "ready", progressS: 0, needS: 0 },
    }),
    person({
      id: "g_kenji",
      name: "Kenji Sato",
      speaks: null,
      hears: "ja",
      role: "listener",
    }),
    person({
      id: "p-mia",
      name: "Mia Jones",
      speaks: "en",
      hears: "en",
      voice: { state: "capturing", progressS: 12, needS: 30 },
    }),
  ];
}

function captions(now: number): RoomCaptions {
  const c = emptyRoomCaptions();
  c.finals = [
    {
      key: "2-pt",
      seq: 2,
      speaker: "p-hanna",
      name: "Hanna Weber",
      srcLang: "de",
      lang: "pt",
      text: "Podemos começar pelo orçamento?",
      src: "Können wir mit dem Budget anfangen?",
      final: true,
      self: false,
      at: now - 3000,
    },
    {
      key: "1-pt",
      seq: 1,
      speaker: "me",
      name: "",
      srcLang: "pt",
      lang: "pt",
      text: "Bom dia a todos!",
      src: "Bom dia a todos!",
      final: true,
      self: true,
      at: now - 9000,
      tr: { de: "Guten Morgen zusammen!" },
    },
  ];
  c.partials = {
    "p-mia": {
      key: "p-p-mia",
      seq: null,
      speaker: "p-mia",
      name: "Mia Jones",
      srcLang: "en",
      lang: "en",
      text: "I think we should",
      src: "I think we should",
      final: false,
      self: false,
      at: now,
    },
  };
  return c;
}

function status(over: Partial<RoomStatus> = {}): RoomStatus {
  return {
    room: PREVIEW_ROOM,
    role: "participant",
    speaks: "pt",
    hears: "pt",
    callVoice: "translated",
    owner: true,
    participantId: "me",
    roster: null,
    bufferedS: 0,
    callVoiceAuto: false,
    callSpeech: false,
    roomVoicePlaying: false,
    callDucked: false,
    agentSees: false,
    agentEveryS: null,
    agentView: { enabled: false, everyS: 20, lastAgoS: null, source: null, sent: 0, failed: 0, stale: false },
    ...over,
  };
}

/** The picture of the scenario the page asks for, or none. */
export function previewSala(q: URLSearchParams, now = Date.now()): Partial<SalaSnapshot> | null {
  const scenario = q.get("sala");
  if (!scenario) return null;
  const link = { room: "abc-defg-hij", hear: "en", speak: "pt", go: true, invalid: false };
  switch (scenario) {
    case "entry":
      return { entry: fillEntryRequest({ kind: "meeting" }) };
    case "join":
      return { entry: fillEntryRequest({ mode: "join", room: link.room, hear: "en", speak: "pt" }) };
    case "invalid":
      return { entry: fillEntryRequest({ mode: "join", invalid: true }) };
    case "handoff":
      return { entry: fillEntryRequest({ kind: "meeting", mode: "join", room: link.room }) };
    case "switch":
      return { switchTo: link };
    case "waiting":
      return {
        state: status({ owner: false, participantId: "g_me" }),
        conn: "connecting",
        waitingSince: now - 75_000,
      };
  }
  const owner = scenario !== "guest";
  const roster: Roster = {
    participants: scenario === "solo" ? people(owner, false).slice(0, 1) : people(owner, scenario === "guest"),
    langs: ["pt", "de", "ja", "en"],
    listeners: scenario === "solo" ? 0 : 2,
  };
  if (scenario === "agent") {
    roster.participants.push(person({ id: "agent", name: "Velmora Agent", agent: true, speaks: "auto", hears: "pt" }));
  }
  const agentKind = q.get("agent");
  const agentView = {
    enabled: scenario === "agent",
    everyS: 20,
    lastAgoS: agentKind === "" || agentKind === null ? null : 7,
    source: agentKind === "monitor" ? "monitor" : "window",
    sent: 3,
    failed: 0,
    stale: agentKind === "stale",
  };
  const base: Partial<SalaSnapshot> = {
    state: status({
      owner,
      participantId: scenario === "guest" ? "g_me" : "me",
      callVoiceAuto: scenario === "others",
      callDucked: scenario === "duck",
      agentSees: scenario === "agent",
      agentView,
    }),
    conn: "ready",
    roster,
    captions: captions(now),
  };
  if (scenario === "knock") {
    base.knocks = [
      { userId: "demo-guest", name: "Paulo Lima", email: "paulo@velmora.test", status: "pending", createdAt: "" },
    ];
  }
  if (scenario === "invite") base.inviteOpen = true;
  if (scenario === "others") {
    base.callVoice = { ...initialCallVoice(now), reason: "unowned", unownedSince: now - 2000 };
  }
  return base;
}
