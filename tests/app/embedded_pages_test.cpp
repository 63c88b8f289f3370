// The application's own page table: the avatar catalogue's pictures travel in
// it and are served with the media types their contents give.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/embedded_pages.hpp"

using namespace velmora::shell;

TEST(EmbeddedPages, AvatarPreviewsAreServedByTheirContent) {
  PageTable t(embedded_files());
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {
      {"/preview/avatar-catalog/p01-a1.jpg", "/preview/avatar-catalog/p01-a1.jpg", "image/jpeg"},
      {"/preview/avatar-catalog/p23-v3.jpg", "/preview/avatar-catalog/p23-v3.jpg", "image/jpeg"},
      {"/preview/avatar-catalog/p07-a2-talk-neutral.mp4", "/preview/avatar-catalog/p07-a2-talk-neutral.mp4",
       "video/mp4"},
      // A preview that does not exist is answered with the bar page.
      {"/preview/avatar-catalog/p11-a1.jpg", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto p = t.serve(c.request);
    ASSERT_TRUE(p) << c.request;
    EXPECT_EQ(p->path, c.served) << c.request;
    EXPECT_EQ(p->media_type, c.type) << c.request;
  }
  auto photo = t.serve("/preview/avatar-catalog/p01-a1.jpg");
  ASSERT_GE(photo->body.size(), 3u);
  EXPECT_EQ(photo->body[0], 0xFF);
  EXPECT_EQ(photo->body[1], 0xD8);

  int photos = 0, clips = 0;
  for (const auto& f : embedded_files()) {
    const std::string path = f.path;
    if (!path.starts_with("/preview/avatar-catalog/")) continue;
    (path.ends_with(".jpg") ? photos : clips) += 1;
  }
  EXPECT_EQ(photos, 72);
  EXPECT_EQ(clips, 5);
}
