/*
 * Parses and runs the keygen, sign and verify commands, and supplies the signing options that
 * publishing shares. TakeSigningOption fills a Signing one option at a time, and SignDirectory
 * passes its options to SignContent. Usage errors travel back through `usage`, while failures of
 * the work itself are thrown as Failure.
 */
#include "tools/mvpublish/signing_commands.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tools/mvpublish/publish_failure.h"

namespace mvpublish {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
// Bounds the conversion to seconds: 36500 * 24 * 3600 is 3,153,600,000, far below the limit of
// uint64_t.
constexpr uint64_t kMaxValidDays = 36500;

bool ParseNumber(const char* text, uint64_t* value) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so it must be zero
  // beforehand.
  errno = 0;
  unsigned long long n = std::strtoull(text, &end, 10);
  // An empty text also leaves *end at the terminator, hence its own test. "12x" stops at the x and
  // fails. strtoull would accept a minus sign and wrap the value, so that is refused too.
  if (*text == '\0' || *end != '\0' || errno != 0 || text[0] == '-') return false;
  *value = n;
  return true;
}

int Keygen(const std::string& out, std::ostream& stdoutStream) {
  mf::PublicKey key;
  std::string error;
  if (!WriteKeyPair(out, &key, &error)) throw Failure{error};
  stdoutStream << "keygen\t" << out << "\t" << out << ".pub\t" << mf::HexOf(key.data(), key.size())
               << "\n";
  return kExitOk;
}

int Verify(const std::string& directory, const std::vector<std::string>& keyFiles,
           std::ostream& out) {
  std::vector<mf::PublicKey> keys;
  std::string error;
  // Every key file must be readable, even when another key would match; after that, one matching
  // key is enough.
  for (const std::string& file : keyFiles) {
    mf::PublicKey key;
    if (!ReadPublicKeyFile(file, &key, &error)) throw Failure{error};
    keys.push_back(key);
  }
  std::string summary;
  if (!VerifyContent(directory, keys, static_cast<uint64_t>(std::time(nullptr)), &summary, &error))
    throw Failure{error};
  out << "verified\t" << directory << "\t" << summary << "\n";
  return kExitOk;
}

}  // namespace

bool TakeSigningOption(int argc, const char* const* argv, int* i, Signing* signing,
                       std::string* usage) {
  std::string a = argv[*i];
  if (*i + 1 >= argc) return false;
  std::string error;
  if (a == "--sign") {
    if (!ReadPrivateKeyFile(argv[++*i], &signing->options.key, &error)) throw Failure{error};
    signing->sign = true;
    return true;
  }
  if (a == "--next-key") {
    if (!ReadPublicKeyFile(argv[++*i], &signing->options.nextKey, &error)) throw Failure{error};
    signing->options.hasNextKey = true;
    return true;
  }
  if (a != "--serial" && a != "--valid-days" && a != "--time") return false;
  uint64_t number = 0;
  const char* text = argv[++*i];
  // Serial 0 is refused because SignOptions uses 0 for "choose one". --time 0 is accepted and
  // means now, like the default.
  if (!ParseNumber(text, &number) || (a == "--serial" && number == 0) ||
      (a == "--valid-days" && (number == 0 || number > kMaxValidDays))) {
    *usage = "bad number for " + a + ": " + text;
    // Still true, since the option was recognised: callers must look at `usage` after a true
    // result.
    return true;
  }
  if (a == "--serial") signing->options.serial = number;
  if (a == "--valid-days") signing->options.validSeconds = number * 24 * 3600;
  if (a == "--time") signing->options.made = number;
  return true;
}

void SignDirectory(const std::string& directory, const Signing& signing, std::ostream& out) {
  uint64_t serial = 0;
  std::string error;
  // The serial printed is the one SignContent reports, as the options may hold 0.
  if (!SignContent(directory, signing.options, &serial, &error)) throw Failure{error};
  out << "signed\t" << directory << "\tserial " << serial << "\n";
}

int RunSigningCommand(int argc, const char* const* argv, std::ostream& out, std::string* usage) {
  std::string command = argv[0];
  std::vector<std::string> positional, keys;
  Signing signing;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options are tied to their command, so --key under sign, or --sign under verify, ends as an
    // unknown option.
    if (command == "verify" && a == "--key" && i + 1 < argc) {
      keys.push_back(argv[++i]);
    } else if (command == "sign" && TakeSigningOption(argc, argv, &i, &signing, usage)) {
      if (!usage->empty()) return kExitUsage;
    } else if (!a.empty() && a[0] == '-') {
      *usage = "unknown option " + a;
      return kExitUsage;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) {
    *usage = command + " takes one " + (command == "keygen" ? "OUT" : "DIR");
    return kExitUsage;
  }
  if (command == "keygen") return Keygen(positional[0], out);
  if (command == "verify") {
    if (keys.empty()) {
      *usage = "verify needs --key PUB";
      return kExitUsage;
    }
    return Verify(positional[0], keys, out);
  }
  if (!signing.sign) {
    *usage = "sign needs --sign KEY";
    return kExitUsage;
  }
  SignDirectory(positional[0], signing, out);
  return kExitOk;
}

}  // namespace mvpublish
