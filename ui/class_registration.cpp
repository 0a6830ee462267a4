#include "ui/class_registration.h"

#include "core/class_registry.h"

OVUiClassRegistration::OVUiClassRegistration(const IOVObjectClass* descriptor) {
  RegisterClass(descriptor);
}
