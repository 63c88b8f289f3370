// The real Secret Service client on the test session bus. The bus offers no
// Secret Service here, so the vault must fall back to auth.json and keep
// working; where one exists, values must round-trip through it.
#include "storage/vault/vault.hpp"

#include "base/common/files.hpp"
#include "storage/settings/json_store.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

namespace velmora::vault {
namespace {

TEST(SecretService, VaultWorksWithWhateverTheSessionOffers) {
  VELMORA_REQUIRE_DISPLAY();
  test::TempDir dir;
  auto keyring = make_secret_service_keyring();
  auto probe = keyring->set("vt-test-probe", "1");
  Vault v(keyring, dir / "auth.json");
  ASSERT_TRUE(v.set("session", std::string(2500, 's')));
  EXPECT_EQ(v.get("session"), std::string(2500, 's'));
  if (probe) {
    (void)keyring->remove("vt-test-probe");
    EXPECT_EQ(v.mode(), Vault::Mode::Keyring);
  } else {
    EXPECT_EQ(v.mode(), Vault::Mode::File);
    EXPECT_TRUE(json::parse(*read_file(dir / "auth.json")).contains("session"));
  }
  // A value holding a NUL character comes back whole in either place.
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(v.set("nul", with_nul));
  EXPECT_EQ(v.get("nul"), with_nul);
  ASSERT_TRUE(v.remove("nul"));
  ASSERT_TRUE(v.remove("session"));
  EXPECT_EQ(v.get("session"), std::nullopt);
  JsonStoreFile::close(dir / "auth.json");
}

}  // namespace
}  // namespace velmora::vault
