// The dialer's rules over plain records: numbers, prefixes, statuses and how
// reports merge, offers, durations, the recent list's days and refusals.
import { describe, expect, it } from "vitest";
import {
  PhoneApiError,
  callTalkSeconds,
  classifyRefusal,
  clockText,
  countryPrefix,
  displayNumber,
  endSummary,
  fromLine,
  groupRecent,
  isDialable,
  matchContact,
  mergeCall,
  mergeRow,
  normalizeNumber,
  offerIsLive,
  offerToCall,
  parseOffer,
  pickFrom,
  prefixInfo,
  refusalKey,
  searchContacts,
  suggestLanguage,
  tariffKey,
  type PhoneCall,
  type PhoneContact,
  type PhoneOffer,
} from "../../../../src/features/phone";

const call = (status: string, extra: Partial<PhoneCall> = {}): PhoneCall => ({
  id: "c1",
  direction: "out",
  status,
  remote_e164: "+494055501987",
  remote_masked: "",
  remote_country: "DE",
  remote_kind: null,
  remote_lang: null,
  seller_lang: "en",
  contact_id: null,
  created_at: "2026-03-02T10:00:00Z",
  answered_at: null,
  ended_at: null,
  talk_s: null,
  end_reason: null,
  sip_status: null,
  ...extra,
});

const contact = (id: string, name: string, company: string | null, e164: string): PhoneContact => ({
  id,
  name,
  company,
  e164,
  masked: e164,
  lang: null,
  voice_pref: null,
  do_not_call: false,
  shared: false,
  mine: true,
  last_called_at: null,
});

describe("numbers", () => {
  it.each([
    ["00 49 (40) 5550-1987", "+494055501987"],
    [" +1 (312) 555-0148 ", "+13125550148"],
    ["(312) 555-0148", "3125550148"],
    ["+1234567890123456789012", "+123456789012345678"],
    ["", ""],
    ["abc", ""],
  ])("normalises %j to %j", (text, number) => expect(normalizeNumber(text)).toBe(number));

  it.each([
    ["+1234567", false],
    ["+12345678", true],
    ["+123456789012345", true],
    ["+1234567890123456", false],
    ["12345678", false],
    ["+1234 5678", false],
  ])("%j is dialable: %j", (n, ok) => expect(isDialable(n)).toBe(ok));

  it.each([
    ["+351912345678", { country: "PT", lang: "pt" }],
    ["+442071234567", { country: "GB", lang: "en" }],
    ["442071234567", null],
    ["+74951234567", null],
  ])("the prefix of %j", (n, info) => expect(prefixInfo(n)).toEqual(info));

  it.each([
    ["+13125550148", "+1 (312) 555-0148"],
    ["+551140401234", "+55 11 4040-1234"],
    ["+5511987654321", "+55 11 98765-4321"],
    ["+494055501987", "+49 40 5550 1987"],
    ["+1", "+1"],
    ["+1312", "+1 312"],
    ["+1312555", "+1 (312) 555"],
    ["+4912345", "+49 1 2345"],
    ["3125550148", "3125550148"],
    ["+74951234567", "+74951234567"],
  ])("shows %j as %j", (n, shown) => expect(displayNumber(n)).toBe(shown));

  it("shares destination checks by country prefix and four digits", () => {
    expect(tariffKey("+494055501987")).toBe("+494055");
    expect(tariffKey("+13125550148")).toBe("+13125");
    expect(tariffKey("+74951234567")).toBe("+749512");
    expect(countryPrefix("+351912345678")).toBe("+351");
  });

  it("picks the caller number: stored, else selected, else first; the line by how many there are", () => {
    const n = (id: string, selected = false) => ({ id, e164: "+1", label: null, shared: false, selected });
    expect(fromLine(undefined)).toEqual({ kind: "none" });
    expect(fromLine([])).toEqual({ kind: "rent" });
    expect(fromLine([n("a")]).kind).toBe("one");
    expect(fromLine([n("a"), n("b")]).kind).toBe("pick");
    expect(pickFrom([n("a"), n("b", true)], "a")).toBe("a");
    expect(pickFrom([n("a"), n("b", true)], "gone")).toBe("b");
    expect(pickFrom([n("a"), n("b")], null)).toBe("a");
    expect(pickFrom([], "a")).toBeNull();
  });

  it("finds contacts by folded name and company, and by two digits or more", () => {
    const list = [contact("1", "José Álvarez", "Acme", "+34911234567"), contact("2", "Ann Lee", null, "+13125550148")];
    expect(searchContacts(list, " jose ").map((c) => c.id)).toEqual(["1"]);
    expect(searchContacts(list, "acme").map((c) => c.id)).toEqual(["1"]);
    expect(searchContacts(list, "5").map((c) => c.id)).toEqual([]);
    expect(searchContacts(list, "55").map((c) => c.id)).toEqual(["2"]);
    expect(searchContacts(list, "").map((c) => c.id)).toEqual(["1", "2"]);
    expect(matchContact(list, "+13125550148")?.id).toBe("2");
    expect(matchContact(list, "+1")).toBeNull();
  });

  it.each([
    [{ number: "+494055501987", theirs: "en" }, "de"],
    [{ number: "+494055501987", theirs: "de-DE" }, null],
    [{ number: "+494055501987", theirs: "auto" }, null],
    [{ number: "+494055501987", theirs: "en", contactLang: "fr" }, "fr"],
    [{ number: "+74951234567", theirs: "en" }, null],
  ])("suggests a language for %j: %j", (p, lang) => expect(suggestLanguage(p)).toBe(lang));
});

describe("reports", () => {
  it.each([
    ["ringing", "dialing", "ringing"],
    ["ringing", "answered", "answered"],
    ["answered", "ended", "ended"],
    ["ended", "answered", "ended"],
    ["on_hold", "ended", "on_hold"],
    ["answered", "on_hold", "answered"],
  ])("%s then a report %s keeps %s", (cur, next, kept) => expect(mergeCall(call(cur), call(next)).status).toBe(kept));

  it("takes a call of another id as it comes", () => {
    expect(mergeCall(call("ended"), call("created", { id: "c2" })).id).toBe("c2");
  });

  it("lays a realtime row over the call, keeping what the row does not carry", () => {
    const cur = call("ringing", { remote_lang: "de" });
    expect(mergeRow({ id: "c1", status: "answered", answered_at: "2026-03-02T10:00:05Z" }, cur)).toMatchObject({
      status: "answered",
      answered_at: "2026-03-02T10:00:05Z",
      remote_lang: "de",
    });
    expect(mergeRow({ id: "c1", status: "ended", remote_lang: null }, cur)?.remote_lang).toBeNull();
    expect(mergeRow({ id: "c2", status: "ended" }, cur)).toBeNull();
    expect(mergeRow({ id: "c1" }, cur)).toBeNull();
    expect(mergeRow({ id: "c1", status: "ended" }, null)).toBeNull();
  });
});

describe("offers", () => {
  const now = Date.parse("2026-03-02T10:00:00Z");
  const offer = (expires: number, status = "offered"): PhoneOffer =>
    parseOffer({ id: "o1", call_id: "c9", status, expires_at: new Date(expires).toISOString(), remote_e164: 5 })!;

  it("is live until a second after it expires", () => {
    expect(offerIsLive(offer(now - 500), now)).toBe(true);
    expect(offerIsLive(offer(now - 1000), now)).toBe(false);
    expect(offerIsLive(offer(now + 5000, "accepted"), now)).toBe(false);
  });

  it("needs its four texts; other fields that are not texts read as none", () => {
    expect(parseOffer({ id: "o1", call_id: "c9", status: "offered" })).toBeNull();
    expect(offer(now).remote_e164).toBeNull();
  });

  it("becomes a ringing incoming call", () => {
    const o = { ...offer(now), remote_e164: "+351912345678", remote_lang: "auto" };
    expect(offerToCall(o, now)).toMatchObject({
      id: "c9",
      direction: "in",
      status: "ringing",
      remote_e164: "+351912345678",
      remote_country: "PT",
      remote_lang: null,
    });
  });
});

describe("durations and days", () => {
  it("counts talk seconds from the answer, or the start, to the end, or now", () => {
    const now = Date.parse("2026-03-02T10:01:00Z");
    expect(callTalkSeconds(call("answered", { answered_at: "2026-03-02T10:00:30.900Z" }), now)).toBe(29);
    expect(callTalkSeconds(call("ended", { ended_at: "2026-03-02T10:00:10Z" }), now)).toBe(10);
    expect(callTalkSeconds(call("created", { created_at: "bad" }), now)).toBe(0);
    expect(callTalkSeconds(call("created", { created_at: "2026-03-02T10:02:00Z" }), now)).toBe(0);
    expect([clockText(0), clockText(61.9), clockText(6000), clockText(-5)]).toEqual([
      "00:00",
      "01:01",
      "100:00",
      "00:00",
    ]);
    expect(endSummary(call("ended", { talk_s: 42 })).talkS).toBe(42);
    expect(
      endSummary(call("ended", { answered_at: "2026-03-02T10:00:00Z", ended_at: "2026-03-02T10:01:01.6Z" })).talkS,
    ).toBe(62);
  });

  it("groups by local day, newest first, without blocked calls", () => {
    const at = (h: number, m: number, dayOffset = 0) => new Date(2026, 2, 2 + dayOffset, h, m).toISOString();
    const now = new Date(2026, 2, 2, 0, 30).getTime();
    const calls = [
      call("ended", { id: "a", created_at: at(23, 59, -1) }),
      call("ended", { id: "b", created_at: at(0, 0) }),
      call("blocked", { id: "c", created_at: at(0, 10) }),
      call("ended", { id: "d", created_at: at(9, 0, -5) }),
    ];
    expect(groupRecent(calls, now).map((g) => [g.day, g.calls.map((c) => c.id)])).toEqual([
      ["today", ["b"]],
      ["yesterday", ["a"]],
      ["older", ["d"]],
    ]);
  });
});

describe("refusals", () => {
  it.each([
    [new PhoneApiError("phone_disabled", "", 403), { code: "phone_disabled", message: "", kind: "soon" }],
    [new PhoneApiError("not_configured", "", 0), { code: "not_configured", message: "", kind: "soon" }],
    [new PhoneApiError("mobile_blocked", "x", 403), { code: "mobile_blocked", message: "x", kind: "number" }],
    [
      new PhoneApiError("starting", "", 503, undefined, 30, 0),
      { code: "starting", message: "", kind: "other", retryAfterS: 30 },
    ],
    [
      new PhoneApiError("starting", "", 503, undefined, undefined, 12),
      { code: "starting", message: "", kind: "other", etaS: 12 },
    ],
    [new TypeError("Failed to fetch"), { code: "network", message: "Failed to fetch", kind: "other" }],
  ])("classifies %o", (failure, issue) => expect(classifyRefusal(failure)).toEqual(issue));

  it("names a text for the known codes and the generic one for others", () => {
    expect(refusalKey("kill_switch")).toBe("phone.error.kill_switch");
    expect(refusalKey("not_configured")).toBe("phone.error.generic");
    expect(refusalKey("constructor")).toBe("phone.error.generic");
  });
});
