#pragma once
// The publisher keys built into this program, from the build setting
// MV_PUBLISHER_KEYS (cmake/publisher_keys.cmake writes their definition into
// each program); empty when the build names none.
#include <vector>

#include "net/update_manifest.h"

std::vector<mf::PublicKey> BuiltInPublisherKeys();
