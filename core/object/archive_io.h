#pragma once

#include "core/object/ov_const_string.h"
#include "core/object/ov_object.h"

// The whole archive of one root object into out (embedded zero bytes kept);
// archives larger than 244 pages of 4096 bytes give 2.
int ArchiveObject(OVObject* object, IOVString* out);

// The one root object of an archive held in bytes; the caller owns the result.
// On any error nothing is left behind and *objectOut is null. An archive must
// hold exactly one root: 1 otherwise.
int UnarchiveObject(const IOVConstString* bytes, OVObject** objectOut);
