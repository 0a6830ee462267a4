#pragma once
// Gives a test a registry of its own: on POSIX a fresh store and lock
// directory (MV_REGISTRY_DIR, MV_LOCK_DIR); on Windows the real registry of
// the throw-away prefix, where the tests remove what they create.
#include <memory>

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
