/*
 * Describes the required-elements object to the archive code and looks up keys in its lists.
 * FindInList goes through GetList, so a bad position or an element of another class reads as not
 * found.
 */
#include "carddb/mv_required_elements.h"

#include "carddb/carddb_classes.h"

// Archive order: the two words first, then the array.
const OVMemberDecl MVRequiredElements::kMembers[] = {
    OVDeclWords<&MVRequiredElements::values>(),
    OVDeclEmbedded<&MVRequiredElements::lists>(),
    OVDeclEnd(),
};

const OVObjectClass<MVRequiredElements> MVRequiredElements::kClass{kClassMVRequiredElements,
                                                                   MVRequiredElements::kMembers};

MVRequiredElements::MVRequiredElements() : CGenericObject(&kClass) {}

OVIntArray* MVRequiredElements::GetList(int32_t list) const {
  if (list < 0 || list >= lists.GetCount()) return nullptr;
  return dynamic_cast<OVIntArray*>(lists.Get(list));
}

int32_t MVRequiredElements::FindInList(int32_t list, int32_t key) const {
  const OVIntArray* keys = GetList(list);
  return keys ? keys->Find(key) : -1;
}
