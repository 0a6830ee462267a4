/*
 * Tests the manifest encoder and decoder together with the signing and key functions of
 * publisher_key.h. Most cases start from Sample, which Signed encodes and signs with a fixed key;
 * a test then decodes the bytes, or alters them first and expects a particular refusal. Because
 * decoding does not look at signatures, layout faults and signature faults are tested apart.
 */
#include "net/update_manifest.h"

#include <gtest/gtest.h>

#include "core/base/little_endian.h"
#include "net/publisher_key.h"

namespace {

// One file and three items, which the encoder puts in the order (0, -4), (0, 9), (3, 5). The
// braces fill kind, key, version and hash in that order.
mf::UpdateManifest Sample() {
  mf::UpdateManifest m;
  m.serial = 7;
  m.made = 1000;
  m.expires = 2000;
  mf::ManifestFile file;
  file.name = "MVMain.dll";
  file.versionLS = 3;
  file.versionMS = 0x10000;
  file.flags = 1;
  file.servedSize = 10;
  file.fileSize = 20;
  file.servedHash.fill(0xAA);
  file.fileHash.fill(0xBB);
  m.files.push_back(file);
  // Out of order on purpose: the encoder sorts.
  m.items.push_back({3, 5, 1, {}});
  m.items.push_back({0, 9, 2, {}});
  m.items.push_back({0, -4, 1, {}});
  m.items[0].hash.fill(1);
  return m;
}

// The same fill gives the same key, so a test can derive the matching public key again with
// PublicKeyOf.
mf::PrivateKey FixedKey(uint8_t fill) {
  mf::PrivateKey key;
  key.fill(fill);
  return key;
}

// Signs with a single key, so the trailer holds one entry; the size sums in the tests count on
// that.
std::vector<uint8_t> Signed(const mf::UpdateManifest& m, uint8_t keyFill = 1) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(mf::SignManifest(m, {FixedKey(keyFill)}, &bytes));
  return bytes;
}

TEST(UpdateManifest, RoundTripsAndFindsEntries) {
  std::vector<uint8_t> bytes = Signed(Sample());
  mf::UpdateManifest m;
  size_t body = 0;
  ASSERT_EQ(mf::DecodeManifest(bytes.data(), bytes.size(), &m, &body), mf::DecodeResult::kOk);
  // Behind the body come the 4-byte signature count and one entry.
  EXPECT_EQ(body, bytes.size() - 4 - mf::kSignatureEntrySize);
  EXPECT_EQ(m.serial, 7u);
  EXPECT_EQ(m.expires, 2000u);
  ASSERT_NE(m.FindFile("mvmain.DLL"), nullptr);
  EXPECT_EQ(m.FindFile("mvmain.DLL")->fileSize, 20u);
  EXPECT_EQ(m.FindFile("MorvaneIM.dll"), nullptr);
  ASSERT_EQ(m.items.size(), 3u);
  // The item added last is now first, which shows the sort and that a negative key survives its
  // trip as unsigned.
  EXPECT_EQ(m.items[0].key, -4);
  ASSERT_NE(m.FindItem(3, 5), nullptr);
  EXPECT_EQ(m.FindItem(3, 5)->hash[0], 1);
  EXPECT_EQ(m.FindItem(1, 5), nullptr);

  mf::PublicKey signer, expected;
  ASSERT_TRUE(mf::PublicKeyOf(FixedKey(1), &expected));
  EXPECT_TRUE(mf::SignedByOneOf(m, bytes.data(), body, {expected}, &signer));
  EXPECT_EQ(signer, expected);
}

TEST(UpdateManifest, SignatureFailsForAnyChangedByteOrAnotherKey) {
  std::vector<uint8_t> bytes = Signed(Sample());
  mf::PublicKey trusted, signer;
  ASSERT_TRUE(mf::PublicKeyOf(FixedKey(1), &trusted));
  mf::UpdateManifest m;
  size_t body = 0;
  // Offset 8 is the start of the serial, after 4 bytes each of magic and version. Offset 40 lies
  // in the next-key slot, which starts at 36: the sample has no next key, yet the slot is signed.
  for (size_t at : {size_t{8}, size_t{40}, size_t{80}, bytes.size() - 200}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 0x01;
    if (mf::DecodeManifest(changed.data(), changed.size(), &m, &body) != mf::DecodeResult::kOk)
      continue;  // a changed count or name may already break the layout
    EXPECT_FALSE(mf::SignedByOneOf(m, changed.data(), body, {trusted}, &signer)) << at;
  }
  // Properly signed, but by a key that is not in the accepted list.
  std::vector<uint8_t> other = Signed(Sample(), 2);
  ASSERT_EQ(mf::DecodeManifest(other.data(), other.size(), &m, &body), mf::DecodeResult::kOk);
  EXPECT_FALSE(mf::SignedByOneOf(m, other.data(), body, {trusted}, &signer));
}

TEST(UpdateManifest, RefusesBadLayouts) {
  std::vector<uint8_t> good = Signed(Sample());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    mf::DecodeResult expected;
  };
  // Overwrites four bytes without signing again, which is enough because DecodeManifest does not
  // verify signatures.
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    PutInt32LE(b.data() + at, value);
    return b;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // Ends inside the last signature.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  // Drops the only entry and sets the count, now the last four bytes, to 0. The layout is then
  // complete and only the missing signature is at fault.
  std::vector<uint8_t> unsigned_ = good;
  unsigned_.resize(good.size() - mf::kSignatureEntrySize);
  PutInt32LE(unsigned_.data() + unsigned_.size() - 4, 0);
  // All zeros, so the magic is wrong too; expecting kTooLarge shows that the size is checked
  // first.
  std::vector<uint8_t> huge(mf::kMaxManifestBytes + 1, 0);
  mf::UpdateManifest twice = Sample();
  twice.files.push_back(twice.files[0]);
  // Differs from the first name in case only, which still counts as a repeat.
  twice.files[1].name = "MVMAIN.DLL";
  mf::UpdateManifest path = Sample();
  path.files[0].name = "../x.dll";
  mf::UpdateManifest kind = Sample();
  // Turns (3, 5) into (4, 5), which still sorts last, so the kind and not the order is what gets
  // refused.
  kind.items[0].kind = 4;
  // The count of 1000 must not exceed kMaxFiles, or ReadFiles would answer kBadFile before it
  // compares the count with the bytes left.
  const Case cases[] = {
      {"empty", {}, mf::DecodeResult::kTruncated},
      {"cut by one byte", cut, mf::DecodeResult::kTruncated},
      {"a byte after the signatures", trailing, mf::DecodeResult::kBadTrailer},
      {"no signature", unsigned_, mf::DecodeResult::kBadTrailer},
      {"larger than any manifest", huge, mf::DecodeResult::kTooLarge},
      {"magic", patched(0, 0x464D5659), mf::DecodeResult::kBadHeader},
      {"format version 2", patched(4, 2), mf::DecodeResult::kBadHeader},
      {"unknown flag", patched(mf::kFlagsOffset, 2), mf::DecodeResult::kBadHeader},
      {"file count beyond the bytes", patched(mf::kFileCountOffset, 1000),
       mf::DecodeResult::kTruncated},
      {"file count beyond the cap", patched(mf::kFileCountOffset, mf::kMaxFiles + 1),
       mf::DecodeResult::kBadFile},
      {"a name twice", Signed(twice), mf::DecodeResult::kBadFile},
      {"a path as name", Signed(path), mf::DecodeResult::kBadFile},
      {"an unknown item kind", Signed(kind), mf::DecodeResult::kBadItem},
  };
  for (const Case& c : cases) {
    mf::UpdateManifest m;
    size_t body = 0;
    EXPECT_EQ(mf::DecodeManifest(c.bytes.data(), c.bytes.size(), &m, &body), c.expected) << c.what;
  }
}

TEST(PublisherKey, KeyTextsRoundTripAndRefuseOthers) {
  mf::PrivateKey priv;
  mf::PublicKey pub, parsedPub;
  ASSERT_TRUE(mf::GenerateKeyPair(&priv, &pub));
  mf::PrivateKey parsedPriv;
  ASSERT_TRUE(mf::ParsePrivateKey(mf::PrivateKeyText(priv), &parsedPriv));
  // The added space and line break show that white space around a key text is accepted.
  ASSERT_TRUE(mf::ParsePublicKey(" " + mf::PublicKeyText(pub) + "\n", &parsedPub));
  EXPECT_EQ(parsedPriv, priv);
  EXPECT_EQ(parsedPub, pub);
  // A private key's text must not pass as a public key.
  EXPECT_FALSE(mf::ParsePublicKey(mf::PrivateKeyText(priv), &parsedPub));
  std::string shortKey = mf::PublicKeyText(pub);
  // Removing two characters keeps the parity of the length, so a test for an odd number of digits
  // alone would not catch this.
  shortKey.erase(shortKey.size() - 3, 2);
  EXPECT_FALSE(mf::ParsePublicKey(shortKey, &parsedPub));
  // 'g' is not a hex digit.
  EXPECT_FALSE(mf::ParsePublicKey("morvane-publisher-public " + std::string(64, 'g'), &parsedPub));
}

// "abc" is a standard SHA-256 example; the length 3 leaves out the terminating NUL.
TEST(PublisherKey, Sha256OfAKnownText) {
  const char* abc = "abc";
  mf::Hash h = mf::Sha256Of(reinterpret_cast<const uint8_t*>(abc), 3);
  EXPECT_EQ(mf::HexOf(h.data(), h.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
