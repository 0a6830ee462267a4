/*
 * Points both variables at a new temporary directory while the object lives, then unsets them
 * without restoring any earlier values.
 */
#include <cstdlib>
#include <string>

#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_dir.h"

struct RegistrySandbox::Impl {
  mvtest::TempDir dir;
};

RegistrySandbox::RegistrySandbox() : impl_(new Impl) {
  setenv("MV_REGISTRY_DIR", impl_->dir.file("registry").c_str(), 1);
  setenv("MV_LOCK_DIR", impl_->dir.path().c_str(), 1);
}

RegistrySandbox::~RegistrySandbox() {
  unsetenv("MV_REGISTRY_DIR");
  unsetenv("MV_LOCK_DIR");
}
