#pragma once
// Address rules of the updater: what it may fetch from, and how endpoint
// templates are filled.
#include <expected>
#include <string>
#include <string_view>

namespace velmora::updater {

// Parses an absolute http(s) address and answers it in normalised form
// ("https://example.com" -> "https://example.com/").
std::expected<std::string, std::string> normalise_url(std::string_view text);

// The address may be fetched: https anywhere, plain http only on the loopback
// host named exactly "127.0.0.1" or "localhost" (so "localhost.example.com" or
// "127.0.0.1@example.com" do not pass).
std::expected<void, std::string> check_transport(std::string_view url);

struct TemplateValues {
  std::string current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also in
// their percent-encoded form (%7B%7Btarget%7D%7D, either hex case).
std::string fill_template(std::string_view url, const TemplateValues& values);

}  // namespace velmora::updater
