/*
 * Gives the sandbox an empty Impl, so creating or destroying one changes nothing by itself.
 */
#include "setup/registry_sandbox_test.h"

struct RegistrySandbox::Impl {};

RegistrySandbox::RegistrySandbox() : impl_(new Impl) {}
RegistrySandbox::~RegistrySandbox() = default;
