/*
 * Gives each card kind its class descriptor, tying a class id to the member table, and a
 * constructor that hands that descriptor to the base.
 */
#include "carddb/card_data.h"

#include "carddb/carddb_classes.h"

#define MV_CARD_KIND_DEFINE(Name, Id)                               \
  const OVObjectClass<Name> Name::kClass{Id, Name::kMembers.data()}; \
  Name::Name() : CCardDataKind(&kClass) {}

MV_CARD_KIND_DEFINE(CAssetData, kClassCAssetData)
MV_CARD_KIND_DEFINE(CEquipmentData, kClassCEquipmentData)
MV_CARD_KIND_DEFINE(CInterventionData_V1, kClassCInterventionDataV1)
MV_CARD_KIND_DEFINE(CInterventionData, kClassCInterventionData)
MV_CARD_KIND_DEFINE(CProgramData, kClassCProgramData)
MV_CARD_KIND_DEFINE(CResourceDataV1, kClassCResourceDataV1)
MV_CARD_KIND_DEFINE(CResourceData, kClassCResourceData)

CCardData* AsCardData(OVObject* object) { return dynamic_cast<CCardData*>(object); }
// dynamic_cast gives null for a null pointer and for an object that is not a card.
const CCardData* AsCardData(const OVObject* object) { return dynamic_cast<const CCardData*>(object); }
