/*
 * Ties both dictionaries to their class descriptors; only the int32 one lists members for the
 * generic walks.
 */
#include "core/object/ov_dictionary.h"

const OVMemberDecl OVDictionary::kMembers[] = {
    OVDeclEmbedded<&OVDictionary::pairs_>(),
    OVDeclEnd(),
};
const OVObjectClass<OVDictionary> OVDictionary::kClass{0x000013, OVDictionary::kMembers};

const OVObjectClass<OVPointerDictionary> OVPointerDictionary::kClass{0x000013, nullptr};
