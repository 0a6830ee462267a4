/*
 * Registers the descriptor on construction, so a namespace-scope object does it during static
 * initialization.
 */
#include "ui/class_registration.h"

#include "core/object/class_registry.h"

OVUiClassRegistration::OVUiClassRegistration(const IOVObjectClass* descriptor) {
  RegisterClass(descriptor);
}
