/*
 * Obtains a session ticket with one blocking HTTP POST and turns the outcome into a ticket or a
 * typed failure. request_ticket builds the address and JSON body, posts them, and hands status,
 * body text and the current time to map_ticket_answer, which does no I/O and reads no clock, so
 * its result depends on its arguments alone. Answer fields of the wrong type read as absent, so a
 * 200 or 201 fails only over its address, token or session id. make_ticket_context puts the real
 * request into the context the lanes share; the functions here keep no state of their own.
 */
#include "engine/ticket/ticket.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace velmora::ticket {
namespace {

constexpr const char* kNoServerMessage = "nenhum servidor de tradução disponível agora; tente de novo em instantes";

// A text value of the object, or nothing when absent or of another type.
std::optional<std::string> text_at(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whole seconds from a JSON number, half away from zero; negative, non-finite
// and non-numbers count as absent.
std::optional<std::int64_t> whole_seconds(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  // 2.5 becomes 3. The cap keeps the cast below within the range of int64, where a larger double
  // would be undefined behaviour.
  double r = std::round(v);
  if (r > 1e15) r = 1e15;
  return static_cast<std::int64_t>(r);
}

// Reads exactly n decimal digits at pos. The length check lets callers pass a position near or
// past the end, and out is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and needs no special case.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: January of
  // year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string ticket_error_message(std::string_view code) {
  if (code == "room_ended") return "essa Sala foi encerrada";
  if (code == "room_in_use") return "o link desta chamada já pertence a outra conta";
  if (code == "unauthorized") return "sessão expirada: entre de novo na sua conta";
  if (code == "not_configured") return "o serviço de tradução não está configurado no servidor";
  if (code == "room_not_found") return "essa Sala não existe (confira o link ou o código)";
  if (code == "room_forbidden") return "o anfitrião não admitiu você nesta Sala";
  if (code == "legal_required") return "aceite os termos atuais para continuar";
  return {};
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character; a stray continuation byte counts as one
    // character, so the loop still advances on malformed text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string ticket_url(std::string_view base_url) {
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/translate/session";
}

std::string ticket_body(const TicketRequest& req) {
  json body = json::object();
  // A join names its room even when that is empty and sends a role instead of a visibility.
  // Unknown values fall back to "participant" and "private".
  if (req.join) {
    body["room"] = req.room;
    body["join"] = true;
    body["role"] = req.role == "listener" ? "listener" : "participant";
  } else if (!req.room.empty()) {
    body["room"] = req.room;
    body["visibility"] = req.visibility == "public" ? "public" : "private";
  }
  if (!req.region.empty()) body["region"] = req.region;
  body["prepare_voice"] = true;
  if (!req.purpose.empty()) body["purpose"] = req.purpose;
  if (req.legal_gate) body["legal_gate"] = true;
  std::string mic = std::string(trim_ascii_space(req.mic_name));
  // Cutting by characters rather than bytes keeps valid UTF-8 valid for the JSON dump.
  if (!mic.empty()) body["mic"] = json{{"device", truncate_chars(mic, 160)}, {"platform", "desktop"}};
  return body.dump();
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size test must come before the fixed indexes: with at least 19 characters, every position
  // up to the seconds exists.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // Second 60 admits a leap second; it counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    std::size_t q = p + 1;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
    // A dot needs at least one digit after it. The fraction is skipped, not rounded.
    if (q == p + 1) return std::nullopt;
    p = q;
  }
  std::int64_t offset = 0;
  // Text that ends without a zone is taken as UTC.
  if (p < s.size()) {
    char z = s[p];
    if (z == 'Z' || z == 'z') {
      ++p;
    } else if (z == '+' || z == '-') {
      int oh, om;
      if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om))
        return std::nullopt;
      if (oh > 23 || om > 59) return std::nullopt;
      // Local time is ahead of UTC by the offset, so it is subtracted at the end:
      // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
      offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
      p += 6;
    } else {
      return std::nullopt;
    }
  }
  if (p != s.size()) return std::nullopt;
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return days * 86400 + h * 3600 + mi * 60 + se - offset;
}

std::int64_t wall_clock_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return s > 0 ? s : 0;
}

TicketResult map_ticket_answer(long status, std::string_view body_text, std::int64_t now) {
  // A body that is not JSON (or nests deeper than any answer) reads as none.
  json body = parse_bounded(body_text).value_or(nullptr);
  const std::string error = std::string(trim_ascii_space(text_at(body, "error").value_or("")));
  const std::string server_message = text_at(body, "message").value_or("");
  // The table's text wins over the answer's own message, which serves only for a code the table
  // lacks.
  auto message_for = [&](const std::string& code) {
    std::string known = ticket_error_message(code);
    return known.empty() ? server_message : known;
  };
  auto server = [&](const char* code) -> TicketResult {
    return std::unexpected(SessionError{ServerError{code, message_for(code)}});
  };

  if (status == 200 || status == 201) {
    Ticket t;
    t.ws_url = std::string(trim_ascii_space(text_at(body, "ws_url").value_or("")));
    t.token = std::string(trim_ascii_space(text_at(body, "token").value_or("")));
    t.session_id = std::string(trim_ascii_space(text_at(body, "session_id").value_or("")));
    bool ws = t.ws_url.starts_with("ws://") || t.ws_url.starts_with("wss://");
    if (!ws || t.token.empty() || t.session_id.empty())
      return std::unexpected(SessionError{PlainError{"ingresso de sessão inválido (sem ws_url/token/session_id)"}});
    auto exp = text_at(body, "expires_at");
    std::optional<std::int64_t> at = exp ? parse_rfc3339(*exp) : std::nullopt;
    // A missing or unreadable expiry counts as 240 seconds from now: with now = 1000 the ticket
    // expires at 1240.
    t.expires_at = at ? *at : now + 240;
    // The body is known to be an object here, since the required fields were found in it. The
    // parts below are optional and keep their defaults when absent.
    if (body.contains("pod")) {
      t.pod_id = text_at(body["pod"], "id").value_or("");
      t.pod_region = text_at(body["pod"], "region").value_or("");
    }
    if (body.contains("room") && body["room"].is_object()) {
      const json& room = body["room"];
      // Each key is checked before it is read, because operator[] on a const object must not be
      // given a missing key.
      if (room.contains("owner") && room["owner"].is_boolean()) t.room_owner = room["owner"].get<bool>();
      t.room_role = text_at(room, "role").value_or("");
    }
    if (body.contains("voice")) t.voice_state = text_at(body["voice"], "state").value_or("");
    if (body.contains("speaker_filter") && body["speaker_filter"].is_object())
      t.speaker_filter = body["speaker_filter"];
    if (body.contains("desktop") && body["desktop"].is_object()) {
      const json& d = body["desktop"];
      // Left unset unless the server sends a boolean, so "not said" stays distinct from false.
      if (d.contains("process_capture") && d["process_capture"].is_boolean())
        t.process_capture = d["process_capture"].get<bool>();
    }
    return t;
  }
  if (status == 400 && error == "room_required") return server("room_not_found");
  if (status == 401) return server("unauthorized");
  if (status == 403) {
    if (error == "approval_required") {
      // Has a type of its own, not ServerError, so that the caller can wait for the host instead
      // of giving up.
      return std::unexpected(SessionError{ApprovalError{text_at(body, "status").value_or("pending")}});
    }
    if (error == "forbidden") return server("room_forbidden");
    if (error == "legal_required") return server("legal_required");
    return server("unauthorized");
  }
  if (status == 404 && error == "room_not_found") return server("room_not_found");
  // A 409 without an error code also means a room in use; one with another code falls through to
  // the generic failure.
  if (status == 409 && (error == "room_in_use" || error.empty())) return server("room_in_use");
  if (status == 410) return server("room_ended");
  if (status == 503) {
    if (error == "no_server") return std::unexpected(SessionError{ServerError{"no_server", kNoServerMessage}});
    if (error == "not_configured") return server("not_configured");
    if (error == "starting") {
      StartingError st;
      // An absent or negative estimate becomes 60 and a long one is capped, so 3600 becomes 900.
      // The retry delay below has no such cap.
      st.eta_s = std::min<std::int64_t>(whole_seconds(body, "eta_s").value_or(60), 900);
      st.retry_after_s = whole_seconds(body, "retry_after_s").value_or(10);
      return std::unexpected(SessionError{st});
    }
  }
  // Whatever matched no case above ends here, including a 503 with an unknown code. A bare 500
  // reads "HTTP 500".
  std::string what = error.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, error);
  return std::unexpected(SessionError{PlainError{fmt::format("ingresso de sessão falhou: {}", what)}});
}

TicketResult request_ticket(const TicketRequest& req, const net::HttpOptions& options) {
  // A build without the web application's address has nowhere to ask.
  if (trim_ascii_space(req.base_url).empty())
    return std::unexpected(SessionError{PlainError{"VELMORA_WEB_URL not set"}});
  net::HttpOptions opts = options;
  opts.timeout = std::chrono::seconds(10);
  // The caller can only shorten the limit: 3 seconds stays 3, while 30 or zero gives 10.
  if (options.timeout.count() > 0 && options.timeout < opts.timeout) opts.timeout = options.timeout;
  opts.max_body = std::min(opts.max_body, kMaxTicketAnswerBytes);
  auto answer = net::post_json(ticket_url(req.base_url), ticket_body(req), req.token, opts);
  if (!answer) {
    const auto& f = answer.error();
    if (f.kind == net::HttpFailure::Kind::Setup)
      return std::unexpected(SessionError{PlainError{fmt::format("ingresso: cliente HTTP: {}", f.message)}});
    const char* why = f.kind == net::HttpFailure::Kind::Timeout    ? "tempo esgotado"
                      : f.kind == net::HttpFailure::Kind::TooLarge ? "resposta grande demais"
                                                                   : "falha de rede";
    return std::unexpected(SessionError{PlainError{fmt::format("ingresso de sessão: {}", why)}});
  }
  // The clock is read after the answer has arrived, so the fallback expiry does not lose the time
  // the request took.
  return map_ticket_answer(answer->status, answer->body, wall_clock_seconds());
}

std::shared_ptr<TicketContext> make_ticket_context(std::string base_url) {
  auto ctx = std::make_shared<TicketContext>();
  ctx->base_url = std::move(base_url);
  // The lambda supplies the default options, which a std::function of one argument could not do
  // from the function itself. The token and microphone providers stay empty here, and calling an
  // empty std::function throws.
  ctx->request = [](const TicketRequest& r) { return request_ticket(r); };
  return ctx;
}

}  // namespace velmora::ticket
