// Enciphers and deciphers payloads under a passphrase, with no state kept between calls.
// PassphraseEncrypt only makes a salt and leaves the work to PassphraseEncryptWithSalt, which
// derives key and IV, puts the key check before the payload and writes the salt in front of the
// result. PassphraseDecrypt reads that salt back, derives the same values and releases the payload
// only if the key check agrees. The define has to precede the Crypto++ headers, as md5.h tests it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "net/passphrase_cipher.h"

#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

#include <cstring>
#include <ctime>

#include "core/base/little_endian.h"
#include "net/protocol_constants.h"

namespace cs {
namespace {

using Md5 = CryptoPP::Weak::MD5;
static_assert(Md5::DIGESTSIZE == 16);
// One digest fills key and IV exactly, 8 + 8 = 16 bytes, which is why MashKeyIv needs no second
// block index.
static_assert(int{CryptoPP::DES::KEYLENGTH} + int{CryptoPP::DES::BLOCKSIZE} ==
              int{Md5::DIGESTSIZE});
static_assert(CryptoPP::DES::BLOCKSIZE == kCipherBlockSize);

struct KeyIv {
  uint8_t key[CryptoPP::DES::KEYLENGTH];
  uint8_t iv[CryptoPP::DES::BLOCKSIZE];
};

// Each round hashes a two-byte block index (always 0: one digest covers key
// and IV) before its input: first passphrase and salt, then the previous digest.
KeyIv MashKeyIv(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* salt) {
  const uint8_t blockIndex[2] = {0, 0};
  uint8_t digest[Md5::DIGESTSIZE];
  Md5 md5;
  md5.Update(blockIndex, sizeof blockIndex);
  md5.Update(passphrase, passphraseLength);
  md5.Update(salt, kCipherSaltSize);
  md5.Final(digest);
  // Starts at 1 because the hash above was the first round: 200 rounds in all, 199 of them here.
  // Final also resets the hash object, so each round starts afresh.
  for (int round = 1; round < kCipherMashIterations; ++round) {
    md5.Update(blockIndex, sizeof blockIndex);
    md5.Update(digest, sizeof digest);
    md5.Final(digest);
  }
  KeyIv out;
  std::memcpy(out.key, digest, sizeof out.key);
  std::memcpy(out.iv, digest + sizeof out.key, sizeof out.iv);
  return out;
}

// One plain MD5 without the block index or the rounds, so its input differs from that of the key.
// It depends on passphrase and salt alone, which lets the receiver compute it before looking at
// the payload.
void KeyCheck(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* salt,
              uint8_t* check) {
  uint8_t digest[Md5::DIGESTSIZE];
  Md5 md5;
  md5.Update(passphrase, passphraseLength);
  md5.Update(salt, kCipherSaltSize);
  md5.Final(digest);
  std::memcpy(check, digest, kCipherKeyCheckSize);
}

}  // namespace

bool PassphraseEncrypt(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* plain,
                       size_t n, std::vector<uint8_t>* out) {
  uint8_t moment[16];
  uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  uint64_t ticks = static_cast<uint64_t>(std::clock());
  // Time and clock are written as fixed 32-bit halves, so the hashed block has 16 bytes whatever
  // the widths of time_t and clock_t.
  PutInt32LE(moment, static_cast<uint32_t>(now));
  PutInt32LE(moment + 4, static_cast<uint32_t>(now >> 32));
  PutInt32LE(moment + 8, static_cast<uint32_t>(ticks));
  PutInt32LE(moment + 12, static_cast<uint32_t>(ticks >> 32));
  uint8_t digest[Md5::DIGESTSIZE];
  Md5 md5;
  md5.Update(passphrase, passphraseLength);
  md5.Update(moment, sizeof moment);
  md5.Final(digest);
  // Of the 16 digest bytes only the first 8 are used as the salt.
  return PassphraseEncryptWithSalt(passphrase, passphraseLength, digest, plain, n, out);
}

bool PassphraseEncryptWithSalt(const uint8_t* passphrase, size_t passphraseLength,
                               const uint8_t* salt, const uint8_t* plain, size_t n,
                               std::vector<uint8_t>* out) {
  // Neither salt nor plain may point into *out, which is emptied before they are read.
  out->clear();
  try {
    KeyIv keyIv = MashKeyIv(passphrase, passphraseLength, salt);
    uint8_t check[kCipherKeyCheckSize];
    KeyCheck(passphrase, passphraseLength, salt, check);
    out->assign(salt, salt + kCipherSaltSize);
    CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption des(keyIv.key, sizeof keyIv.key, keyIv.iv);
    std::vector<uint8_t> body;
    // The filter owns and deletes the sink, but the sink only refers to body, so body must outlive
    // the filter.
    CryptoPP::StreamTransformationFilter filter(des, new CryptoPP::VectorSink(body),
                                                CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    filter.Put(check, sizeof check);
    if (n > 0) filter.Put(plain, n);
    // Writes the padding and the last block. With n = 5, check and payload make 13 bytes, padded
    // to 16, and the salt brings the result to 24; with n = 8, 16 bytes gain a full block of
    // padding and the result is 32.
    filter.MessageEnd();
    out->insert(out->end(), body.begin(), body.end());
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

bool PassphraseDecrypt(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* in,
                       size_t n, std::vector<uint8_t>* out) {
  out->clear();
  // 24 bytes is the form of an empty payload: salt, key check and one block of nothing but
  // padding.
  constexpr size_t kMinimum = kCipherSaltSize + kCipherKeyCheckSize + kCipherBlockSize;
  // The size test comes first, so the subtraction cannot wrap. A length of 30 leaves 22 bytes, not
  // whole blocks, and is refused; 32 passes.
  if (n < kMinimum || (n - kCipherSaltSize) % kCipherBlockSize != 0) return false;
  try {
    const uint8_t* salt = in;
    KeyIv keyIv = MashKeyIv(passphrase, passphraseLength, salt);
    CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption des(keyIv.key, sizeof keyIv.key, keyIv.iv);
    std::vector<uint8_t> plain;
    plain.reserve(n - kCipherSaltSize);
    CryptoPP::StreamTransformationFilter filter(des, new CryptoPP::VectorSink(plain),
                                                CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    filter.Put(in + kCipherSaltSize, n - kCipherSaltSize);
    // Wrong padding makes Crypto++ throw here, and the handler below turns that into false.
    filter.MessageEnd();
    uint8_t check[kCipherKeyCheckSize];
    KeyCheck(passphrase, passphraseLength, salt, check);
    if (plain.size() < kCipherKeyCheckSize || std::memcmp(plain.data(), check, sizeof check) != 0) {
      return false;
    }
    // Reached only after the check matched. An empty payload gives true with an empty *out, so
    // callers must go by the result, not by the size.
    out->assign(plain.begin() + kCipherKeyCheckSize, plain.end());
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

}  // namespace cs
