#pragma once
#include <ostream>
#include <string>

#include "tools/mvpublish/manifest_signing.h"

// mvpublish keygen OUT, sign DIR --sign KEY and verify DIR --key PUB, and the
// signing options that publishing shares with sign.
namespace mvpublish {

struct Signing {
  bool sign = false;
  SignOptions options;
};

// Takes one signing option at argv[*i] (--sign, --next-key, --serial,
// --valid-days, --time) with its value: true when it was one (then *i is at
// its value), false for any other argument. A bad value throws Failure or,
// for a number, sets `usage`.
bool TakeSigningOption(int argc, const char* const* argv, int* i, Signing* signing,
                       std::string* usage);

// Signs `directory` in place and says so on `out`; throws Failure.
void SignDirectory(const std::string& directory, const Signing& signing, std::ostream& out);

// `argv[0]` is the command ("keygen", "sign" or "verify"). 0 done, 1 failed
// (throws Failure), 2 a usage error (the reason in `usage`).
int RunSigningCommand(int argc, const char* const* argv, std::ostream& out, std::string* usage);

}  // namespace mvpublish
