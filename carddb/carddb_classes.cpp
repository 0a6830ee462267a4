#include "carddb/carddb_classes.h"

#include "carddb/card_data.h"
#include "carddb/mv_collection.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/class_registry.h"

namespace {

const IOVObjectClass* const kClasses[] = {
    &MVDatabase::kClass,     &CAssetData::kClass,           &CResourceDataV1::kClass,
    &CProgramData::kClass,   &CEquipmentData::kClass,       &CInterventionData_V1::kClass,
    &CResourceData::kClass,  &CInterventionData::kClass,    &MVCollection::kClass,
    &MVRequiredElements::kClass,
};

[[maybe_unused]] const bool kRegistered = [] {
  MVRegisterCardDatabaseClasses();
  return true;
}();

}  // namespace

// Registering again stores the same descriptors: harmless, and it lets a
// caller that runs during static initialisation find them.
void MVRegisterCardDatabaseClasses() {
  for (const IOVObjectClass* descriptor : kClasses) RegisterClass(descriptor);
}
