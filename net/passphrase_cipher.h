#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The keyed payload cipher. Enciphered form: an 8-byte salt, then single DES in
// CBC mode with PKCS padding over an 8-byte key check followed by the plain
// payload. The key check is the first 8 bytes of MD5(passphrase, salt); DES key
// and IV are the two halves of a 200-round MD5 mash of passphrase and salt.
// n plain bytes become (n with its low 3 bits cleared) + 24 bytes.
namespace cs {

// Salt from MD5 of the passphrase, the time and the processor clock.
bool PassphraseEncrypt(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* plain,
                       size_t n, std::vector<uint8_t>* out);
// The same with a given 8-byte salt: reproducible frames for peers and tests.
bool PassphraseEncryptWithSalt(const uint8_t* passphrase, size_t passphraseLength,
                               const uint8_t* salt, const uint8_t* plain, size_t n,
                               std::vector<uint8_t>* out);
// False when the form is malformed, the padding is wrong or the key check does
// not match (a wrong passphrase).
bool PassphraseDecrypt(const uint8_t* passphrase, size_t passphraseLength, const uint8_t* in,
                       size_t n, std::vector<uint8_t>* out);

}  // namespace cs
