/*
 * Declares MVCollection's members, the three words before the embedded array, and ties them to its
 * class id.
 */
#include "carddb/mv_collection.h"

#include "carddb/carddb_classes.h"

const OVMemberDecl MVCollection::kMembers[] = {
    OVDeclWords<&MVCollection::values>(),
    OVDeclEmbedded<&MVCollection::items>(),
    OVDeclEnd(),
};

const OVObjectClass<MVCollection> MVCollection::kClass{kClassMVCollection, MVCollection::kMembers};

MVCollection::MVCollection() : CGenericObject(&kClass) {}
