/*
 * Pins down the byte formats of the framing layer, first codec by codec and then through whole
 * frames. The XOR chain, the connection key, the passphrase envelope and gzip are each checked
 * against fixed expected values as well as their refusals. FrameBuilder then combines them into
 * frames as a server would send them, and DecodeFrame has to undo the steps under the same two
 * keys. The cases need no socket: input and output are byte vectors in memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/little_endian.h"
#include "net/connection_key.h"
#include "net/cs_codes.h"
#include "net/frame_codec.h"
#include "net/gzip_codec.h"
#include "net/passphrase_cipher.h"
#include "net/protocol_constants.h"
#include "net/xor_chain.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so an odd digit at the end is dropped. std::stoi throws when a pair
// does not start as a hex number, which ends the test.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The values start 3, 10, 17 and wrap at 256. As 7 is odd, no value repeats within 256 bytes, so a
// shifted or swapped block shows up in a comparison.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Uses EXPECT and not ASSERT because ASSERT returns without a value, which a function returning a
// key cannot do. A refused text is reported and gives back an empty key.
CSConnectionKey Key(const std::string& text) {
  CSConnectionKey k;
  EXPECT_TRUE(
      k.Assign(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())));
  return k;
}

// `encoded` is n rounded up to whole 4-byte words: 5 bytes take 8, 10 take 12, and 12 stay 12.
TEST(XorChain, EncodesWordsFromTheSeedAndPadsTheLastOne) {
  struct Case {
    uint32_t n;
    uint32_t encoded;
  } cases[] = {{1, 4}, {4, 4}, {5, 8}, {10, 12}, {12, 12}};
  for (const Case& c : cases) {
    Bytes in = Pattern(c.n);
    Bytes out(c.encoded);
    ASSERT_EQ(cs::XorChainEncode(in.data(), c.n, out.data(), c.encoded), c.encoded) << c.n;
    Bytes back(c.encoded);
    ASSERT_EQ(cs::XorChainDecode(out.data(), c.encoded, back.data(), c.encoded), c.encoded);
    // The chain does not carry the original length, so decoding gives the padded size back and the
    // extra bytes are 0. The comparison is therefore with the padded input.
    Bytes padded = in;
    padded.resize(c.encoded, 0);
    EXPECT_EQ(back, padded) << c.n;
  }
  // The first word is the seed XOR the first input word, each next one chains on.
  Bytes in = {1, 0, 0, 0, 2, 0, 0, 0};
  Bytes out(8);
  cs::XorChainEncode(in.data(), 8, out.data(), 8);
  EXPECT_EQ(GetInt32LE(out.data()), cs::kXorChainSeed ^ 1u);
  // The second word is chained to the encoded first one, so it holds the seed and both input
  // words: seed ^ 1 ^ 2.
  EXPECT_EQ(GetInt32LE(out.data() + 4), cs::kXorChainSeed ^ 1u ^ 2u);
}

TEST(XorChain, RefusesEmptyInputShortRoomAndUnalignedCiphertext) {
  Bytes in = Pattern(10);
  Bytes out(16);
  EXPECT_EQ(cs::XorChainEncode(in.data(), 0, out.data(), 16), 0u);
  // Ten bytes encode to 12, so room for 11 is refused as a whole rather than filled in part.
  EXPECT_EQ(cs::XorChainEncode(in.data(), 10, out.data(), 11), 0u);
  EXPECT_EQ(cs::XorChainDecode(in.data(), 0, out.data(), 16), 0u);
  // Encoded data comes in whole words; 10 is not a multiple of 4. The next check has whole words
  // but one byte too little room.
  EXPECT_EQ(cs::XorChainDecode(in.data(), 10, out.data(), 16), 0u);
  EXPECT_EQ(cs::XorChainDecode(in.data(), 8, out.data(), 7), 0u);
}

TEST(ConnectionKey, MapsSignedBytesIntoOneTo255AndBoundsTheSize) {
  const uint8_t random[] = {0x00, 0x7F, 0x80, 0xFF, 0x01, 0xFE};
  CSConnectionKey k;
  ASSERT_TRUE(k.Create(random, sizeof random));
  // Traced with ((b + 128) mod 255) + 1: 0x00 gives 129, 0x7F is 127 and gives 255 mod 255 + 1 =
  // 1, 0x80 is -128 and gives 1 as well, 0xFF is -1 and gives 128.
  EXPECT_EQ(Bytes(k.bytes(), k.bytes() + k.size()), (Bytes{129, 1, 1, 128, 130, 127}));
  EXPECT_EQ(k.bytes()[k.size()], 0);

  Bytes many(65, 1);
  EXPECT_FALSE(k.Create(many.data(), 65));
  // A refused size also drops the key that was there before, so the six bytes made above are gone.
  EXPECT_EQ(k.size(), 0u);
  EXPECT_TRUE(k.Create(many.data(), 64));
  EXPECT_FALSE(k.Create(many.data(), 0));
  EXPECT_FALSE(k.Assign(random, 2));  // a 0 byte cannot be part of a passphrase
}

TEST(PassphraseCipher, MatchesTheEnvelopeByteForByte) {
  // Computed independently: 200-round MD5 mash, DES-CBC, PKCS padding.
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes pass = Text("0123456789ABCDEF");
  const Bytes plain = Text("Morvane frame!");
  Bytes out;
  // The salt is passed in because the result must be repeatable. It stands in clear as the first 8
  // bytes of the output, ahead of the ciphertext.
  ASSERT_TRUE(cs::PassphraseEncryptWithSalt(pass.data(), pass.size(), salt.data(), plain.data(),
                                            plain.size(), &out));
  EXPECT_EQ(out, FromHex("01020304050607086d5e17b3c091ff49c77d276940861c201b370c522102c5d7"));
  Bytes back;
  ASSERT_TRUE(cs::PassphraseDecrypt(pass.data(), pass.size(), out.data(), out.size(), &back));
  EXPECT_EQ(back, plain);
}

TEST(PassphraseCipher, SizesRoundTripsAndRejections) {
  const Bytes pass = Text("key-A");
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 100u}) {
    Bytes plain = Pattern(n);
    Bytes out;
    ASSERT_TRUE(cs::PassphraseEncrypt(pass.data(), pass.size(), plain.data(), n, &out));
    // Padding adds 1 to 8 bytes, so a length already on a block boundary grows by a whole block;
    // 16 more bytes are fixed, 8 of them the salt. Thus 0 and 7 give 24, 8 and 9 give 32, and 100
    // gives 96 + 24 = 120.
    EXPECT_EQ(out.size(), (n & ~size_t{7}) + 24) << n;
    Bytes back;
    ASSERT_TRUE(cs::PassphraseDecrypt(pass.data(), pass.size(), out.data(), out.size(), &back));
    EXPECT_EQ(back, plain);
  }
  Bytes plain = Pattern(40);
  Bytes out;
  ASSERT_TRUE(cs::PassphraseEncrypt(pass.data(), pass.size(), plain.data(), plain.size(), &out));
  const Bytes wrong = Text("key-B");
  Bytes back;
  // A wrong passphrase must be reported as a failure, not answered with garbage bytes.
  EXPECT_FALSE(cs::PassphraseDecrypt(wrong.data(), wrong.size(), out.data(), out.size(), &back));
  // 20 bytes are less than the smallest envelope of 24; one byte off the end leaves a ciphertext
  // that is not whole 8-byte blocks.
  EXPECT_FALSE(cs::PassphraseDecrypt(pass.data(), pass.size(), out.data(), 20, &back));
  EXPECT_FALSE(cs::PassphraseDecrypt(pass.data(), pass.size(), out.data(), out.size() - 1, &back));
}

TEST(Gzip, WritesTheFixedHeaderAndRoundTrips) {
  Bytes plain = Pattern(5000);
  Bytes z;
  ASSERT_TRUE(cs::GzipCompress(plain.data(), plain.size(), &z));
  // A gzip stream has a 10-byte header and an 8-byte trailer. The check comes first because the
  // next one reads ten bytes without looking at the size.
  ASSERT_GE(z.size(), 18u);
  // Magic, deflate, no flags, modification time 0, extra flags 4 (fastest), OS 0.
  EXPECT_EQ(Bytes(z.begin(), z.begin() + 10), FromHex("1f8b0800000000000400"));
  Bytes back;
  ASSERT_TRUE(cs::GzipDecompress(z.data(), z.size(), cs::kMaxPayloadLength, &back));
  EXPECT_EQ(back, plain);

  EXPECT_FALSE(cs::GzipCompress(plain.data(), 0, &z));
  EXPECT_FALSE(cs::GzipDecompress(back.data(), back.size(), cs::kMaxPayloadLength, &back));
  ASSERT_TRUE(cs::GzipCompress(plain.data(), plain.size(), &z));
  // The limit is on the inflated size: 4999 is one byte short of the 5000 that come out.
  EXPECT_FALSE(cs::GzipDecompress(z.data(), z.size(), 4999, &back));
  Bytes crc = z;
  // The trailer is the CRC in its first four bytes and the length in its last four, so size - 6 is
  // the third CRC byte. The compressed data stays whole and only the checksum can fail.
  crc[crc.size() - 6] ^= 1;  // CRC-32 trailer
  EXPECT_FALSE(cs::GzipDecompress(crc.data(), crc.size(), cs::kMaxPayloadLength, &back));
}

// Frames as a server would send them, for DecodeFrame.
struct FrameBuilder {
  // Both keys go into the digest, but a keyed payload is decrypted with key A alone, which the
  // case under key B shows.
  CSConnectionKey keyA = Key("known-key-A-0123");
  CSConnectionKey keyB = Key("known-key-B-4567");

  Bytes Frame(uint32_t magic, uint32_t flags, const Bytes& payload) const {
    return cs::EncodeFrame(magic, flags, payload.data(), static_cast<uint32_t>(payload.size()));
  }
  Bytes Xor(const Bytes& plain) const {
    // Padding adds at most 3 bytes, so 4 more are always room enough; the resize then cuts to the
    // size really written. Empty input encodes to 0 bytes.
    Bytes out(plain.size() + 4);
    out.resize(cs::XorChainEncode(plain.data(), static_cast<uint32_t>(plain.size()), out.data(),
                                  static_cast<uint32_t>(out.size())));
    return out;
  }
  Bytes Keyed(const Bytes& plain, const CSConnectionKey& key) const {
    Bytes out;
    cs::PassphraseEncrypt(key.bytes(), key.size(), plain.data(), plain.size(), &out);
    return out;
  }
  Bytes Gz(const Bytes& plain) const {
    Bytes out;
    cs::GzipCompress(plain.data(), plain.size(), &out);
    return out;
  }
  // A frame with a digest trailer whose length field counts the trailer.
  Bytes Digested(uint32_t flags, const Bytes& body, bool corrupt = false) const {
    Bytes frame = Frame(cs::kMagicPlain, flags | cs::kFlagDigest, body);
    // Makes room for the trailer after the body; the filler is overwritten by the digest below.
    frame.resize(frame.size() + cs::kDigestTrailerSize, 0xEE);
    // EncodeFrame counted the body alone. The length must be raised before the digest is computed,
    // because the header is one of the digest's inputs.
    PutInt32LE(frame.data() + 8, static_cast<uint32_t>(body.size() + cs::kDigestTrailerSize));
    uint8_t* trailer = frame.data() + 12 + body.size();
    cs::ComputeFrameDigest(keyA, keyB, frame.data(), frame.data() + 12,
                           static_cast<uint32_t>(body.size()), trailer);
    if (corrupt) trailer[3] ^= 0x40;
    return frame;
  }
};

TEST(DecodeFrame, CodecStepsAndTheirFailures) {
  FrameBuilder b;
  const Bytes plain = Text("a payload of the update protocol");
  // A control payload is two little-endian words, the type and then the value: here 1 and 5.
  Bytes control(8);
  PutInt32LE(control.data(), 1);
  PutInt32LE(control.data() + 4, 5);
  Bytes bigLength = b.Frame(cs::kMagicPlain, 0, {});
  // Only the length field is changed, with no payload behind it.
  PutInt32LE(bigLength.data() + 8, cs::kMaxPayloadLength + 1);
  Bytes shortFrame = b.Frame(cs::kMagicPlain, 0, plain);
  // The header still counts the byte removed here, so the frame is one byte shorter than it
  // claims.
  shortFrame.pop_back();
  Bytes wrongKey = b.Keyed(plain, Key("another-key"));

  // `payload` is compared only when `result` is kCsOk; the failing cases leave it empty.
  struct Case {
    const char* name;
    Bytes frame;
    int result;
    Bytes payload;
  } cases[] = {
      {"plain", b.Frame(cs::kMagicPlain, 0x100, plain), kCsOk, plain},
      {"keyed marker, no codec", b.Frame(cs::kMagicKeyed, 0, plain), kCsOk, plain},
      {"bad magic", b.Frame(0xBABEFACF, 0, plain), kCsBadFrame, {}},
      {"length beyond the bound", bigLength, kCsBadFrame, {}},
      {"length not matching", shortFrame, kCsBadFrame, {}},
      {"xor chain", b.Frame(cs::kMagicPlain, 4, b.Xor(Pattern(12))), kCsOk, Pattern(12)},
      {"xor chain keeps padding", b.Frame(cs::kMagicPlain, 4, b.Xor(Pattern(10))), kCsOk,
       [] {
         Bytes p = Pattern(10);
         p.resize(12, 0);
         return p;
       }()},
      {"xor chain of 10 bytes", b.Frame(cs::kMagicPlain, 4, Pattern(10)), kCsDecipherFailed, {}},
      {"xor chain empty", b.Frame(cs::kMagicPlain, 4, {}), kCsDecipherFailed, {}},
      {"keyed under key A", b.Frame(cs::kMagicKeyed, 4, b.Keyed(plain, b.keyA)), kCsOk, plain},
      {"keyed under another key", b.Frame(cs::kMagicKeyed, 4, wrongKey), kCsDecipherFailed, {}},
      {"keyed under key B",
       b.Frame(cs::kMagicKeyed, 4, b.Keyed(plain, b.keyB)),
       kCsDecipherFailed,
       {}},
      {"digest", b.Digested(0, plain), kCsOk, plain},
      {"digest corrupt", b.Digested(0, plain, true), kCsDigestFailed, {}},
      {"digest trailer alone", b.Digested(0, {}), kCsDigestFailed, {}},
      {"digest shorter than trailer",
       b.Frame(cs::kMagicPlain, cs::kFlagDigest, Pattern(20)),
       kCsDigestFailed,
       {}},
      {"gzip", b.Frame(cs::kMagicPlain, 0x80, b.Gz(Pattern(3000))), kCsOk, Pattern(3000)},
      {"gzip broken", b.Frame(cs::kMagicPlain, 0x80, plain), kCsDecompressionFailed, {}},
      {"gzip empty", b.Frame(cs::kMagicPlain, 0x80, {}), kCsDecompressionFailed, {}},
      {"digest then gzip", b.Digested(0x80, b.Gz(plain)), kCsOk, plain},
      {"keyed then gzip", b.Frame(cs::kMagicKeyed, 0x84, b.Keyed(b.Gz(plain), b.keyA)), kCsOk,
       plain},
      {"control", b.Frame(cs::kMagicPlain, 0x10, control), kCsOk, control},
      {"control too short", b.Frame(cs::kMagicPlain, 0x10, Pattern(7)), kCsBadFrame, {}},
  };
  for (const Case& c : cases) {
    cs::DecodedFrame out;
    int rc = cs::DecodeFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()), b.keyA, b.keyB,
                             &out);
    // The name goes into the message because all cases share this line.
    ASSERT_EQ(rc, c.result) << c.name;
    if (rc == kCsOk) {
      EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), c.payload) << c.name;
    }
  }
}

TEST(DecodeFrame, ReadsControlMessagesAndBoundsDecompression) {
  FrameBuilder b;
  Bytes frame = cs::EncodeControl(cs::kMagicKeyed, 2, 1);
  // 20 bytes: the marker, the control flag 0x10 and the length 8, then type 2 and value 1, each
  // little-endian.
  EXPECT_EQ(frame, FromHex("eceeefbe10000000080000000200000001000000"));
  cs::DecodedFrame out;
  ASSERT_EQ(cs::DecodeFrame(frame.data(), 20, b.keyA, b.keyB, &out), kCsOk);
  EXPECT_TRUE(out.isControl);
  EXPECT_EQ(out.controlType, 2u);
  EXPECT_EQ(out.controlValue, 1u);

  // A small payload that would inflate beyond the frame bound.
  Bytes huge(cs::kMaxPayloadLength + 1, 0);
  Bytes bomb = b.Gz(huge);
  // Assigning an empty vector gives the memory back; clear() would keep the capacity.
  huge = Bytes();
  ASSERT_LT(bomb.size(), 1u << 20);
  Bytes f = b.Frame(cs::kMagicPlain, 0x80, bomb);
  cs::DecodedFrame big;
  // The compressed frame is small enough to pass the length check, so the refusal comes from the
  // inflated size, one byte over the bound.
  EXPECT_EQ(cs::DecodeFrame(f.data(), static_cast<uint32_t>(f.size()), b.keyA, b.keyB, &big),
            kCsDecompressionFailed);
}

}  // namespace
