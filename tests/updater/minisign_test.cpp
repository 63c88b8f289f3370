// Signature checks of update packages against keys and signatures made by the
// minisign tool itself.
#include "updater/minisign.hpp"

#include "support/tempdir.hpp"
#include "updater/signing.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using test::SigningKey;
using test::slurp;
using test::spit;

class MinisignTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets two new, unrelated key pairs and an untouched
  // package of 100007 bytes.
  void SetUp() override {
    key_ = SigningKey::make(dir_.path(), "release");
    other_ = SigningKey::make(dir_.path(), "other");
    package_ = dir_ / "package.tar.gz";
    std::string payload(100000, 'x');
    payload += "payload";
    spit(package_, payload);
  }

  PublicKey release_key() {
    auto k = decode_public_key(key_.pubkey_b64());
    EXPECT_TRUE(k) << k.error();
    return *k;
  }

  // Declared first and so destroyed last, after the members that refer to files inside it.
  test::TempDir dir_;
  SigningKey key_;
  SigningKey other_;
  std::filesystem::path package_;
};

TEST_F(MinisignTest, PublicKeyReadsInEveryFormTheBuildMayCarry) {
  std::string file = slurp(key_.pub);
  std::string b64 = key_.pubkey_b64();
  // 152 base64 characters hold 112 to 114 bytes, so this form encodes the whole two-line key file
  // and not just its key line.
  EXPECT_EQ(b64.size(), 152u);
  // Drops the comment line, leaving the encoded key alone.
  std::string bare_line = file.substr(file.find('\n') + 1);
  auto a = decode_public_key(b64);
  auto b = decode_public_key(file);
  auto c = decode_public_key(bare_line);
  ASSERT_TRUE(a && b && c);
  // The base64 form is the common reference: the file is compared by its key bytes, the bare line
  // by its key id.
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->key_id, c->key_id);
  // The key id printed in the file's comment is the little-endian number in hex
  // (the tool prints it without leading zeros).
  std::string hex = key_id_hex(a->key_id);
  hex.erase(0, hex.find_first_not_of('0'));
  EXPECT_NE(file.find(hex), std::string::npos);

  for (const char* bad : {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"})
    EXPECT_FALSE(decode_public_key(bad)) << bad;
}

TEST_F(MinisignTest, GoodSignaturesVerifyInBothAlgorithmsAndForms) {
  PublicKey key = release_key();
  // A legacy minisign signature covers the file's bytes directly, the newer kind a hash of them.
  // The decoded `prehashed` flag tells verification which to use, so both have to pass through the
  // same calls.
  for (bool legacy : {false, true}) {
    std::string sig_text = key_.sign(package_, "timestamp:1 file:package.tar.gz", legacy);
    // The signature text is accepted as the tool writes it and wrapped in base64, the form a
    // manifest carries in the download test.
    for (const std::string& form : {sig_text, test::to_base64(sig_text)}) {
      auto sig = decode_signature(form);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->prehashed, !legacy);
      EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package.tar.gz");
      auto ok = verify_file(key, *sig, package_);
      EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
      std::string data = slurp(package_);
      // The check on bytes in memory has to agree with the check on the file for the same
      // signature.
      EXPECT_TRUE(verify(key, *sig, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    }
  }
}

// Each way a signature can fail to vouch for a package, with the words it is refused in.
TEST_F(MinisignTest, EveryMismatchIsRefusedWithItsOwnReason) {
  PublicKey key = release_key();
  std::string good = key_.sign(package_);
  auto good_sig = decode_signature(good);
  ASSERT_TRUE(good_sig);

  struct Case {
    const char* what;
    Signature sig;
    // Marks the row that changes the file on disk; the other rows leave the package alone and
    // alter or swap the signature.
    bool tamper_package;
    const char* expect;
  };
  std::vector<Case> cases;

  cases.push_back({"tampered package", *good_sig, true, "does not match its signature"});

  Signature wrong_id = *good_sig;
  // One changed bit in the id is enough for a refusal that names the key, although the signature
  // bytes themselves are still right.
  wrong_id.key_id[0] ^= 0x01;
  cases.push_back({"wrong key id", wrong_id, false, "signed with another key"});

  Signature comment = *good_sig;
  // The package still matches its signature here. Only the separate signature over the trusted
  // comment can notice the change, so this row fails if that second check is dropped.
  comment.trusted_comment = "timestamp:1 file:other.tar.gz";
  cases.push_back({"tampered trusted comment", comment, false, "trusted comment"});

  // Signed by another key that claims the release key's id.
  auto foreign = decode_signature(other_.sign(package_));
  ASSERT_TRUE(foreign);
  Signature impostor = *foreign;
  // With the id copied over, the id comparison passes and the refusal has to come from the
  // signature itself. The id is a label for finding the key and proves nothing.
  impostor.key_id = key.key_id;
  cases.push_back({"signature by another key", impostor, false, "does not match its signature"});

  cases.push_back({"another key's own signature", *foreign, false, "signed with another key"});

  std::string original = slurp(package_);
  for (const auto& c : cases) {
    if (c.tamper_package) {
      std::string changed = original;
      // Flips one bit, turning an "x" into "X" at offset 500; the length stays the same, so only
      // the content can give the change away.
      changed[500] ^= 0x20;
      spit(package_, changed);
    }
    auto r = verify_file(key, c.sig, package_);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.what << ": " << r.error();
    // Puts the package back after each row, so that the next one fails for its own reason and not
    // for a leftover change.
    spit(package_, original);
  }
}

TEST_F(MinisignTest, TamperedLegacySignatureAndMalformedTextsAreRefused) {
  PublicKey key = release_key();
  auto sig = decode_signature(key_.sign(package_, "c", true));
  ASSERT_TRUE(sig);
  // Swaps the content after signing, so a legacy signature, which takes its own path through
  // verification, is shown to refuse a changed file too.
  spit(package_, "different");
  EXPECT_FALSE(verify_file(key, *sig, package_));

  std::string text = key_.sign(package_);
  std::string no_trusted = text;
  no_trusted.replace(no_trusted.find("trusted comment: "), 17, "comment: ");
  // The last text is cut before its final line: searching from `size - 2` steps over the closing
  // newline and finds the one before that line. What remains lacks the signature over the trusted
  // comment.
  for (const std::string& bad :
       {std::string(""), std::string("garbage"), no_trusted, text.substr(0, text.rfind('\n', text.size() - 2))})
    EXPECT_FALSE(decode_signature(bad)) << bad;
}

}  // namespace
}  // namespace velmora::updater
