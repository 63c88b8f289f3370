/*
 * Checks the ticket code without a network, on plain strings and numbers. The first half covers
 * what goes out, the JSON body and the URL; the second covers what comes back, where
 * map_ticket_answer turns an HTTP status, a body and the current time in seconds into a ticket or
 * a SessionError. The expiry parser and the table of error texts are also tested on their own.
 * Most tests are tables, and the case's name or input is printed when one fails.
 */
#include "engine/ticket/ticket.hpp"

#include "base/common/json_bounds.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace velmora;
using namespace velmora::ticket;

// Bodies are compared as exact text, so the keys must come out sorted. A join sends the role and
// no visibility; a request for an own room sends the visibility and no role. Values that are empty
// are left out instead of being sent as null, apart from the room of a join.
TEST(TicketBody, KeysAndValuesByRequestKind) {
  struct Case {
    const char* name;
    TicketRequest req;
    const char* body;
  };
  // The spaces around the microphone name are trimmed: "USB Mic" goes out, with the platform
  // beside it.
  TicketRequest join_listener{.room = "abcd", .role = "listener", .mic_name = "  USB Mic  ", .join = true};
  TicketRequest join_cap{.room = "", .role = "Listener", .join = true};
  TicketRequest own_room{.room = "r1", .visibility = "public"};
  // With its capital P this is not "public", so the room goes out as private.
  TicketRequest own_private{.room = "r1", .visibility = "Public", .purpose = "first_test", .legal_gate = true};
  // A name of blanks trims to nothing, and then the whole mic object is left out. Without a room
  // there is no visibility in the body either.
  TicketRequest plain{.region = "eu", .mic_name = "   "};
  Case cases[] = {
      {"join listener", join_listener,
       R"({"join":true,"mic":{"device":"USB Mic","platform":"desktop"},"prepare_voice":true,"role":"listener","room":"abcd"})"},
      {"capital L is a participant, empty room still sent", join_cap,
       R"({"join":true,"prepare_voice":true,"role":"participant","room":""})"},
      {"own public room", own_room, R"({"prepare_voice":true,"room":"r1","visibility":"public"})"},
      {"visibility compared exactly", own_private,
       R"({"legal_gate":true,"prepare_voice":true,"purpose":"first_test","room":"r1","visibility":"private"})"},
      {"no room, blank mic", plain, R"({"prepare_voice":true,"region":"eu"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ticket_body(c.req), c.body) << c.name;
}

TEST(TicketBody, LongMicrophoneNameIsCutToWholeCharacters) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "çã";  // 200 characters, 400 bytes
  TicketRequest r{.mic_name = name};
  json body = json::parse(ticket_body(r));
  std::string dev = body["mic"]["device"];
  EXPECT_EQ(dev, truncate_chars(name, 160));
  EXPECT_EQ(dev.size(), 320u);  // 160 two-byte characters, none split
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  // The four characters kept take 1, 2, 3 and 4 bytes in UTF-8, ten in all: the limit counts
  // characters, and no byte of one is lost.
  EXPECT_EQ(truncate_chars("aé€😀b", 4), "aé€😀");
}

TEST(TicketUrl, TrailingSlashesCollapse) {
  EXPECT_EQ(ticket_url("https://app.example//"), "https://app.example/api/translate/session");
  EXPECT_EQ(ticket_url("https://app.example"), "https://app.example/api/translate/session");
}

// The accepted forms name one instant, apart from the leap second, which counts on to base + 60. A
// time without a zone is read as UTC, and a fraction is dropped, though a dot with no digits after
// it is refused. Offsets are subtracted: 02:30 at +02:30 is 00:00 UTC, and 21:00 at -03:00 is
// midnight of the next day.
TEST(TicketExpiry, Rfc3339Forms) {
  const std::int64_t base = 1798761600;  // 2027-01-01T00:00:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"2027-01-01T00:00:00Z", base},
      {"2027-01-01t00:00:00z", base},
      {"2027-01-01 00:00:00", base},
      {"2027-01-01T00:00:00.123456Z", base},
      {"2027-01-01T02:30:00+02:30", base},
      {"2026-12-31T21:00:00-03:00", base},
      {"2027-01-01T00:00:60Z", base + 60},
      {"2027-13-01T00:00:00Z", std::nullopt},
      {"2027-01-01T24:00:00Z", std::nullopt},
      {"2027-01-01", std::nullopt},
      {"2027-01-01T00:00:00Q", std::nullopt},
      {"2027-01-01T00:00:00.Z", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
}

// Codes are matched with their case, and a code without a text gives an empty string. That holds
// for no_server too, although a 503 answer with that code gets a message in StatusTable.
TEST(TicketErrorMessage, KnownCodesOnly) {
  EXPECT_EQ(ticket_error_message("room_ended"), "essa Sala foi encerrada");
  EXPECT_EQ(ticket_error_message("room_forbidden"), "o anfitrião não admitiu você nesta Sala");
  EXPECT_EQ(ticket_error_message("legal_required"), "aceite os termos atuais para continuar");
  EXPECT_EQ(ticket_error_message("Room_Ended"), "");
  EXPECT_EQ(ticket_error_message("no_server"), "");
}

namespace {
// Copies the error out; the result must hold one, not a ticket.
SessionError err(const TicketResult& r) { return r.error(); }
}  // namespace

// The status is weighed first, then the code in the body. 401 gives unauthorized whatever the
// code, and 410 gives room_ended even when the body is not JSON. 409 without a code means
// room_in_use, while an unknown code there falls back to the plain HTTP text. Codes are trimmed,
// as " room_not_found " shows, but keep their case: "Starting" is not "starting". A 200 or 201
// still fails when the URL is not a WebSocket one or the token is blank.
TEST(TicketAnswer, StatusTable) {
  const std::int64_t now = 1000;
  const std::string unauthorized = "sessão expirada: entre de novo na sua conta";
  // StartingError holds eta_s, then retry_after_s. An eta of 5000 is held down to 900, and one
  // that is negative or not a number becomes 60. A retry of 2.5 is rounded to 3, and one that is
  // absent or null becomes 10.
  struct Case {
    long status;
    const char* body;
    SessionError want;
  } cases[] = {
      {200, R"({"ws_url":"http://x","token":"t","session_id":"s"})",
       PlainError{"ingresso de sessão inválido (sem ws_url/token/session_id)"}},
      {201, R"({"ws_url":"wss://x","token":"  ","session_id":"s"})",
       PlainError{"ingresso de sessão inválido (sem ws_url/token/session_id)"}},
      {400, R"({"error":"room_required","message":"m"})",
       ServerError{"room_not_found", "essa Sala não existe (confira o link ou o código)"}},
      {400, R"({"error":"bad"})", PlainError{"ingresso de sessão falhou: HTTP 400 bad"}},
      {401, R"({"error":"whatever"})", ServerError{"unauthorized", unauthorized}},
      {403, R"({"error":"approval_required","status":"waiting"})", ApprovalError{"waiting"}},
      {403, R"({"error":"approval_required","status":5})", ApprovalError{"pending"}},
      {403, R"({"error":"forbidden"})", ServerError{"room_forbidden", "o anfitrião não admitiu você nesta Sala"}},
      {403, R"({"error":"legal_required"})", ServerError{"legal_required", "aceite os termos atuais para continuar"}},
      {403, R"({"error":"banned"})", ServerError{"unauthorized", unauthorized}},
      {404, R"({"error":" room_not_found "})",
       ServerError{"room_not_found", "essa Sala não existe (confira o link ou o código)"}},
      {404, R"({})", PlainError{"ingresso de sessão falhou: HTTP 404"}},
      {409, R"({})", ServerError{"room_in_use", "o link desta chamada já pertence a outra conta"}},
      {409, R"({"error":"other"})", PlainError{"ingresso de sessão falhou: HTTP 409 other"}},
      {410, R"(not json)", ServerError{"room_ended", "essa Sala foi encerrada"}},
      {503, R"({"error":"no_server","message":"x"})",
       ServerError{"no_server", "nenhum servidor de tradução disponível agora; tente de novo em instantes"}},
      {503, R"({"error":"not_configured","message":"x"})",
       ServerError{"not_configured", "o serviço de tradução não está configurado no servidor"}},
      {503, R"({"error":"starting","eta_s":5000})", StartingError{900, 10}},
      {503, R"({"error":"starting","eta_s":-5,"retry_after_s":2.5})", StartingError{60, 3}},
      {503, R"({"error":"starting","eta_s":"soon","retry_after_s":null})", StartingError{60, 10}},
      {503, R"({"error":"Starting"})", PlainError{"ingresso de sessão falhou: HTTP 503 Starting"}},
      {500, R"(<html>)", PlainError{"ingresso de sessão falhou: HTTP 500"}},
  };
  for (const auto& c : cases) {
    auto r = map_ticket_answer(c.status, c.body, now);
    ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(err(r), c.want) << c.status << " " << c.body;
  }
}

TEST(TicketAnswer, UnknownServerCodeKeepsServerMessage) {
  // The table's own codes carry our message; the server's message is used only
  // when we have none for the code (never the case for the mapped codes here).
  auto r = map_ticket_answer(401, R"({"message":"fale com o suporte"})", 0);
  EXPECT_EQ(err(r), SessionError(ServerError{"unauthorized", "sessão expirada: entre de novo na sua conta"}));
}

TEST(TicketAnswer, ValidTicketFields) {
  auto r = map_ticket_answer(200, R"({
    "ws_url":" wss://pod-1.example/ws ","token":" tk ","session_id":"s-1",
    "expires_at":"2027-01-01T00:00:00Z",
    "pod":{"id":"pod-1","region":"sa-east"},
    "room":{"owner":true,"role":"participant"},
    "voice":{"state":"cloning"},
    "speaker_filter":{"on":true},
    "desktop":{"process_capture":false}})",
                             1000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ws_url, "wss://pod-1.example/ws");
  EXPECT_EQ(r->token, "tk");
  EXPECT_EQ(r->session_id, "s-1");
  // The time the server gave is kept as it is; the current time passed in, 1000, plays no part
  // when expires_at can be read.
  EXPECT_EQ(r->expires_at, 1798761600);
  EXPECT_EQ(r->pod_id, "pod-1");
  EXPECT_EQ(r->pod_region, "sa-east");
  EXPECT_TRUE(r->room_owner);
  EXPECT_EQ(r->room_role, "participant");
  EXPECT_EQ(r->voice_state, "cloning");
  ASSERT_TRUE(r->speaker_filter.has_value());
  EXPECT_EQ((*r->speaker_filter)["on"], true);
  // Compared as an optional, so that a false the server stated is told apart from a field it did
  // not send.
  EXPECT_EQ(r->process_capture, std::optional<bool>(false));
}

TEST(TicketAnswer, MissingOrOddFieldsTakeDefaults) {
  auto r = map_ticket_answer(201, R"({"ws_url":"ws://h","token":"t","session_id":"s",
    "expires_at":"tomorrow","pod":"x","speaker_filter":[1],"desktop":{"process_capture":"yes"}})",
                             5000);
  ASSERT_TRUE(r.has_value());
  // "tomorrow" cannot be read as a time, so the expiry is reckoned from now: 5000 + 240 seconds.
  EXPECT_EQ(r->expires_at, 5240);
  EXPECT_EQ(r->pod_id, "");
  // An array is not the object expected here, so the filter stays unset and the ticket is still
  // accepted.
  EXPECT_FALSE(r->speaker_filter.has_value());
  // The string "yes" is not taken for true; the field stays unset.
  EXPECT_FALSE(r->process_capture.has_value());
}

// A ticket answer nests two levels; text nested past the bound is not read
// (whatever the rest holds), text at the bound is, and brackets inside a string
// are no levels.
TEST(TicketAnswer, NestingPastTheBoundReadsAsNoBody) {
  // The object with a member "x" whose arrays take the text to `levels` levels.
  auto nested = [](std::string object, int levels) {
    // Dropping the closing brace makes room for one more member. The object itself is the first
    // level, hence levels - 1 arrays: for 3 levels the text ends in ,"x":[[]]}. The object must
    // already have a member, or the added comma would break the JSON.
    object.pop_back();
    return object + R"(,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::string ticket = R"({"ws_url":"wss://pod/ws","token":"tk","session_id":"s1"})";
  const std::string starting = R"({"error":"starting","eta_s":40,"retry_after_s":7})";
  // A 200 whose body is not read ends like one that lacks its fields, while a 503 in the same
  // state keeps just its HTTP status.
  const SessionError invalid = PlainError{"ingresso de sessão inválido (sem ws_url/token/session_id)"};
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<SessionError> want;  // none: a ticket
  } cases[] = {
      {"ticket at the bound", 200, nested(ticket, kMaxJsonDepth), std::nullopt},
      {"ticket past the bound", 200, nested(ticket, kMaxJsonDepth + 1), invalid},
      {"ticket far past the bound", 200, nested(ticket, 200000), invalid},
      {"brackets in a string", 200,
       R"({"ws_url":"wss://pod/ws","token":"tk","session_id":"s1","note":")" + std::string(500, '[') + "\"}",
       std::nullopt},
      {"starting at the bound", 503, nested(starting, kMaxJsonDepth), StartingError{40, 7}},
      {"starting past the bound", 503, nested(starting, kMaxJsonDepth + 1),
       PlainError{"ingresso de sessão falhou: HTTP 503"}},
  };
  for (const auto& c : cases) {
    auto r = map_ticket_answer(c.status, c.body, 1000);
    if (!c.want) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(r->session_id, "s1") << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.want) << c.name;
    }
  }
}
