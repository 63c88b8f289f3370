#pragma once
// Where the meeting window may go: the maker's rooms site and web domain, the
// local addresses used in development, and the room names the views pass.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::meeting {

struct MeetingSite {
  // Base address of the rooms web application ("https://host", no trailing "/");
  // empty when this build has none (no sign-in redirect then).
  std::string rooms_url;
  // The maker's web domain: it and its subdomains are allowed over https.
  std::string web_domain;
  // Origin of the Google account sign-in pages, which refuse embedded views.
  std::string google_signin_origin = "https://accounts.google.com";
};

// The process-wide site (set at start-up; tests replace it).
void set_meeting_site(MeetingSite site);
MeetingSite meeting_site();
// The site of this build, from the addresses the views are given
// (base/common/web_url.hpp): its rooms site and the maker's web domain.
MeetingSite built_in_meeting_site();

// Whether the meeting window may show this address.
bool meeting_url_allowed(std::string_view url, std::string_view web_domain);
bool meeting_url_allowed(std::string_view url);

// Whether a page at this address may use the microphone, camera and screen.
bool meeting_devices_allowed(std::string_view url, const MeetingSite& site);

// The rooms site's sign-in page that returns to a new embedded meeting; empty
// when the site has no rooms address.
std::string rooms_signin_url(const MeetingSite& site);

// The room of `open_meeting`, trimmed; none when it is not a room name.
std::optional<std::string> meeting_room(std::string_view raw);

// Whether the address is absolute ("scheme://authority..." with a scheme of
// letters, digits, "+", "-", ".").
bool absolute_url(std::string_view url);

}  // namespace velmora::meeting
