// The embedded table: lookup order and decompression.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/shell.hpp"

using namespace velmora::shell;

TEST(PageTable, RequestPathsFallBackInOrder) {
  PageTable t(embedded_files());
  struct Case {
    const char* request;
    const char* served;
  };
  // "/other" is found by adding ".html", and a path that matches nothing gets the index page, even
  // when it asks for a .js file.
  const Case cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},          {"/other", "/other.html"},
      {"/other.html", "/other.html"}, {"/style.css", "/style.css"}, {"/missing/file.js", "/index.html"},
  };
  for (const auto& c : cases) {
    auto p = t.serve(c.request);
    ASSERT_TRUE(p) << c.request;
    EXPECT_EQ(p->path, c.served) << c.request;
  }
  auto css = t.serve("/style.css");
  EXPECT_EQ(css->media_type, "text/css");
  EXPECT_EQ(std::string(css->body.begin(), css->body.end()), "body{color:red}\n");
}

TEST(PageTable, DamagedEntryIsNotServed) {
  // "/" leads to "/index.html", which this table does hold, so the empty answer comes from the
  // entry's damaged body and not from a missing path.
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  static const EmbeddedFile files[] = {{"/index.html", "text/html", junk, sizeof junk, 10}};
  PageTable t(files);
  EXPECT_FALSE(t.serve("/").has_value());
}

TEST(Origins, OnlyTheAppSchemeOrTheOptedInDevServer) {
  EXPECT_TRUE(is_app_origin("vtapp://localhost/index.html", ""));
  EXPECT_FALSE(is_app_origin("vtapp://evil/index.html", ""));
  EXPECT_FALSE(is_app_origin("http://localhost:1420/index.html", ""));
  EXPECT_TRUE(is_app_origin("http://localhost:1420/index.html", "http://localhost:1420"));
  EXPECT_FALSE(is_app_origin("http://localhost:14200/index.html", "http://localhost:1420"));
  EXPECT_FALSE(is_app_origin("https://example.com/", "http://localhost:1420"));
}

TEST(Base64, RoundTripsAndRejectsJunk) {
  // Five bytes are not a multiple of three, so the last group is a short one; the values include
  // zero and bytes above 127.
  const unsigned char b[] = {0, 1, 2, 250, 255};
  auto s = base64_encode(b);
  auto back = base64_decode(s);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<unsigned char>(std::begin(b), std::end(b)));
  // The space is outside the base64 alphabet, and it makes the whole decode fail rather than being
  // skipped.
  EXPECT_FALSE(base64_decode("a b").has_value());
}
