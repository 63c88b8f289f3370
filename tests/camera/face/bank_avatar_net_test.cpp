/*
 * Checks how a looping avatar made of joined JPEG pictures is cut, decoded, downloaded, cached and
 * installed in the camera's shared state. A load first checks its arguments, then answers from the
 * installed avatar if it is the same one, then from a cache file of the expected size, and only
 * then from the network. The bytes are cut into pictures and decoded before anything is installed,
 * so a failed load leaves the earlier avatar in place. BankRig supplies the camera, server, cache
 * folder and decoder that the load tests share.
 */
#include "base/common/json.hpp"
#include "camera/face/bank_avatar.hpp"
#include "jpeg_fixture.hpp"
#include "support/loopback/http_server.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/test_ca.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora;
using namespace velmora::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Joins the parts with nothing between them, so each part starts at the sum of the sizes before
// it; the expected ranges below rely on this.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A picture that carries FF D9 inside a comment segment, not followed by a
// start of image: it still decodes, and is not cut there.
Bytes jpeg_with_inner_end(const Bytes& jpeg) {
  // The segment length 00 06 counts its own two bytes, which leaves four for the content: 'a', FF,
  // D9, 'b'.
  Bytes com{0xFF, 0xFE, 0x00, 0x06, 'a', 0xFF, 0xD9, 'b'};
  // The first two bytes are the start of image marker; the comment segment has to come after it.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), com.begin(), com.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as empty.
Bytes read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The route handler captures this, so a rig must stay where it was built. no_app is declared
// before cam because cam is constructed from it.
struct BankRig {
  TempDir dir;
  vcam::AppHandleCell no_app;  // nothing is emitted
  vcam::VcamShared cam{vcam::VcamStatus{}, no_app};
  HttpServer srv;
  face::BankAvatarEnv env;
  Bytes file = cat({make_jpeg(16, 16, 200, 0, 0), make_jpeg(16, 16, 0, 200, 0)});

  explicit BankRig(bool tls = false) : srv(HttpServerOptions{.tls = tls}) {
    env.cache_dir = dir.path();
    // Set for plain http as well, so the same rig works with and without TLS.
    env.http.ca_file = TestCa::instance().ca_file().string();
    env.decode = face::face_jpeg_decoder();
    srv.route("GET", "/a.mjpg", [this](const HttpRequest&) {
      HttpResponse r;
      r.content_type = "video/x-motion-jpeg";
      r.body = as_text(file);
      return r;
    });
  }
  // No size is given by default, so a cache file is not used unless the test sets bytes on the
  // result.
  face::BankAvatarArgs args(std::string id = "abc", std::string var = "a1") {
    return {std::move(id), std::move(var), srv.base_url() + "/a.mjpg", std::nullopt, std::nullopt};
  }
  std::filesystem::path cache_file(const char* name = "abc-a1.mjpg") { return dir.path() / "avatars" / name; }
};

}  // namespace

TEST(MjpegCut, PicturesAndTheirEnds) {
  const Bytes a = make_jpeg(8, 8, 10, 20, 30), b = make_jpeg(8, 8, 30, 20, 10);
  const Bytes inner = jpeg_with_inner_end(a);
  // Each wanted pair is a half-open range of offsets. A start needs FF D8 followed by FF: in the
  // case with four leading bytes, the FF D8 at offset 1 is followed by 00, so the first picture
  // begins at 4. An end counts only at the end of the data or right before another start, which is
  // why a single trailing 00 leaves no picture at all.
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::pair<std::size_t, std::size_t>> want;
  } cases[] = {
      {"two pictures", cat({a, b}), {{0, a.size()}, {a.size(), a.size() + b.size()}}},
      {"FF D9 inside a segment is no end",
       cat({inner, b}),
       {{0, inner.size()}, {inner.size(), inner.size() + b.size()}}},
      {"unfinished picture at the end is dropped",
       cat({a, Bytes(b.begin(), b.begin() + b.size() / 2)}),
       {{0, a.size()}}},
      {"bytes before the first picture are skipped", cat({Bytes{0x00, 0xFF, 0xD8, 0x00}, a}), {{4, 4 + a.size()}}},
      {"smallest picture", Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xD9}, {{0, 5}}},
      {"an end followed by other bytes is inside the picture", cat({a, Bytes{0x00}}), {}},
      {"nothing", Bytes{0xFF, 0xD8}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(face::cut_mjpeg(c.data), c.want) << c.name;
}

TEST(MjpegCut, LoopKeepsPicturesThatDecodeAndItsRate) {
  const Bytes a = make_jpeg(8, 8, 10, 20, 30);
  // Seven bytes with a valid start and end, so the cut accepts them as a picture and only the
  // decoder turns them down.
  const Bytes broken{0xFF, 0xD8, 0xFF, 0x00, 0x00, 0xFF, 0xD9};
  auto loop = face::avatar_loop_task(cat({broken, a, broken}), std::nullopt, face::face_jpeg_decoder());
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->pieces, (std::vector<std::pair<std::size_t, std::size_t>>{{7, 7 + a.size()}}));
  // Pictures that fail to decode lose their entry in pieces, but their bytes stay in data: 7 +
  // a.size() + 7. The offsets of the kept picture therefore need no shifting.
  EXPECT_EQ(loop->data.size(), 14 + a.size());
  EXPECT_FALSE(face::avatar_loop_task(cat({broken, broken}), 30, face::face_jpeg_decoder()));

  // Rates from 1 to 60 are kept; a missing rate, 0 and 61 fall back to 25.
  struct Rate {
    std::optional<std::uint32_t> fps;
    std::uint32_t want;
  } rates[] = {{std::nullopt, 25}, {0, 25}, {61, 25}, {60, 60}, {1, 1}, {30, 30}};
  for (auto& r : rates) EXPECT_EQ(face::avatar_loop_task(a, r.fps, face::face_jpeg_decoder())->fps, r.want);
}

TEST(BankAvatar, IdsThatCouldNameAnotherPathAreRefused) {
  BankRig rig;
  const char* ids[] = {"", "abc_1", "a b", "../x", "a/b", "..", ".", "abcé"};
  for (auto id : ids) EXPECT_EQ(face::load_bank_avatar(rig.cam, rig.args(id), rig.env).error(), "invalid") << id;
  // One character past the longest accepted id, which is 64 and is loaded at the end of this test.
  EXPECT_EQ(face::load_bank_avatar(rig.cam, rig.args(std::string(65, 'a')), rig.env).error(), "invalid");
  for (auto var : {"a4", "A1", "", "a1/", "../a1"})
    EXPECT_EQ(face::load_bank_avatar(rig.cam, rig.args("abc", var), rig.env).error(), "invalid") << var;
  auto ftp = rig.args();
  // The scheme is refused here because nothing is cached; a load served from the cache does not
  // look at it.
  ftp.url = "ftp://host/a.mjpg";
  EXPECT_EQ(face::load_bank_avatar(rig.cam, ftp, rig.env).error(), "invalid");
  // The refusals come before any request is made and before the cache folder is created.
  EXPECT_EQ(rig.srv.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "avatars"));
  // The longest id is fine.
  EXPECT_TRUE(face::load_bank_avatar(rig.cam, rig.args(std::string(64, 'Z') + ""), rig.env));
}

TEST(BankAvatar, DownloadInstallsCachesAndTheSameAvatarIsOneRequest) {
  // A fresh rig for each round starts with an empty cache and a request count of zero.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    BankRig rig(tls);
    auto st = face::load_bank_avatar(rig.cam, rig.args(), rig.env);
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(st->bank_ready);
    EXPECT_EQ(st->bank_avatar, "abc/a1");
    auto loop = rig.cam.bank_avatar.get();
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->pieces.size(), 2u);
    EXPECT_EQ(loop->fps, 25u);
    EXPECT_EQ(rig.cam.bank_avatar_key.get(), "abc/a1");
    EXPECT_EQ(read_all(rig.cache_file()), rig.file);

    // Again: answered from what is installed, without the network or the cache.
    std::filesystem::remove(rig.cache_file());
    // With the cache file gone and the request count still at 1 afterwards, only the installed
    // avatar can have answered. The file is not written again either.
    auto again = face::load_bank_avatar(rig.cam, rig.args(), rig.env);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *st);
    EXPECT_EQ(rig.srv.request_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(rig.cache_file()));
  }
}

TEST(BankAvatar, CacheIsTrustedOnlyAtTheGivenSize) {
  BankRig rig;
  ASSERT_TRUE(face::load_bank_avatar(rig.cam, rig.args("c1"), rig.env));
  ASSERT_EQ(rig.srv.request_count(), 1u);
  // Without clearing the installed avatar, the next load of the same id would be answered from
  // memory and never reach the cache.
  vcam::set_bank_avatar(rig.cam, std::nullopt, nullptr);
  EXPECT_FALSE(rig.cam.status_snapshot().bank_ready);
  EXPECT_EQ(rig.cam.status_snapshot().bank_avatar, std::nullopt);

  // The size matches: the cache serves, even for a url that is not http(s).
  auto a = rig.args("c1");
  a.url = "ftp://elsewhere/a.mjpg";
  a.bytes = rig.file.size();
  auto st = face::load_bank_avatar(rig.cam, a, rig.env);
  ASSERT_TRUE(st);
  EXPECT_EQ(rig.srv.request_count(), 1u);
  vcam::set_bank_avatar(rig.cam, std::nullopt, nullptr);

  // Another size, or none: downloaded and written again.
  for (std::optional<std::uint64_t> size :
       {std::optional<std::uint64_t>(rig.file.size() + 1), std::optional<std::uint64_t>()}) {
    auto b = rig.args("c1");
    b.bytes = size;
    // The size only decides whether the cache is used: a download whose length differs from bytes
    // by one still succeeds.
    ASSERT_TRUE(face::load_bank_avatar(rig.cam, b, rig.env));
    vcam::set_bank_avatar(rig.cam, std::nullopt, nullptr);
  }
  // One request from the first load and one from each of the two rounds above; the load served by
  // the cache added none.
  EXPECT_EQ(rig.srv.request_count(), 3u);

  // A cached file that no longer cuts into pictures is deleted.
  {
    std::ofstream f(rig.cache_file("c1-a1.mjpg"), std::ios::binary | std::ios::trunc);
    // The length stays the same so that the size check passes and the failure comes from the cut.
    f << std::string(rig.file.size(), 'x');
  }
  auto c = rig.args("c1");
  c.bytes = rig.file.size();
  // A bad cache file ends the load with an error instead of falling back to a download; deleting
  // it keeps the next load from meeting it again.
  EXPECT_EQ(face::load_bank_avatar(rig.cam, c, rig.env).error(), "decode");
  EXPECT_FALSE(std::filesystem::exists(rig.cache_file("c1-a1.mjpg")));
}

TEST(BankAvatar, FailedLoadsKeepTheInstalledAvatar) {
  BankRig rig;
  ASSERT_TRUE(face::load_bank_avatar(rig.cam, rig.args("keep"), rig.env));
  // Kept to compare identity: after each failure the camera must hold this very object, not an
  // equal one.
  const auto installed = rig.cam.bank_avatar.get();
  // The 404 case carries a good file under a generous cap, so its status alone must cause the
  // refusal. The cap case sends 1001 bytes against 1000.
  struct Case {
    const char* name;
    HttpResponse reply;
    std::size_t cap;
    std::string want;
  } cases[] = {
      {"empty body", HttpResponse::json(200, ""), 1000, "download"},
      {"not found", HttpResponse::json(404, as_text(rig.file)), 100000, "download"},
      {"server error", HttpResponse::json(500, ""), 1000, "download"},
      {"one byte over the size cap", HttpResponse::json(200, std::string(1001, 'x')), 1000, "download"},
      {"no picture", HttpResponse::json(200, "plain text"), 1000, "decode"},
  };
  for (auto& c : cases) {
    rig.srv.route("GET", "/bad", [&](const HttpRequest&) { return c.reply; });
    // A different id from the installed one, or the load would be answered from memory without
    // reaching /bad.
    auto a = rig.args("other");
    a.url = rig.srv.base_url() + "/bad";
    rig.env.max_bytes = c.cap;
    EXPECT_EQ(face::load_bank_avatar(rig.cam, a, rig.env).error(), c.want) << c.name;
    EXPECT_EQ(rig.cam.bank_avatar.get(), installed) << c.name;
    EXPECT_TRUE(rig.cam.status_snapshot().bank_ready) << c.name;
    EXPECT_EQ(rig.cam.bank_avatar_key.get(), "keep/a1") << c.name;
  }
  // The body without a picture was downloaded in full, yet left no cache file behind.
  EXPECT_FALSE(std::filesystem::exists(rig.cache_file("other-a1.mjpg")));
  // A file of exactly the cap is accepted.
  rig.env.max_bytes = rig.file.size();
  EXPECT_TRUE(face::load_bank_avatar(rig.cam, rig.args("exact"), rig.env));
  // Nobody listens.
  rig.srv.stop();
  // This id is neither installed nor cached, so the load has to try the network and fails there.
  EXPECT_EQ(face::load_bank_avatar(rig.cam, rig.args("gone"), rig.env).error(), "download");
}

TEST(BankAvatar, WithoutACacheFolderNothingIsReadOrWritten) {
  BankRig rig;
  rig.env.cache_dir.reset();
  auto a = rig.args();
  // With a matching size given, the missing cache folder is the only reason left for the load to
  // go to the network.
  a.bytes = rig.file.size();
  ASSERT_TRUE(face::load_bank_avatar(rig.cam, a, rig.env));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "avatars"));
  EXPECT_EQ(rig.srv.request_count(), 1u);
}
