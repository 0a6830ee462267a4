/*
 * Does no work here: construction and destruction leave the registry untouched.
 */
#include "tests/support/registry_sandbox.h"

struct RegistrySandbox::Impl {};

RegistrySandbox::RegistrySandbox() : impl_(new Impl) {}
RegistrySandbox::~RegistrySandbox() = default;
