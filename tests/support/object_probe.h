#pragma once
// A test class that declares one member of every kind, registered under a
// class id of the game's range that no real class uses.
#include <vector>

#include "core/object/class_registry.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_string.h"

namespace mvtest {

inline constexpr uint32_t kProbeClassId = OVClassId(2, 999);

class Probe : public OVObject {
 public:
  Probe() : OVObject(&kClass) {}
  ~Probe() override {
    delete owned;
    FreeBlock(block);
  }
  int OnLoaded() override {
    loadedOrder().push_back(tag);
    return loadedResult;
  }

  int32_t words[2] = {0, 0};
  OVObject* reference = nullptr;
  OVObject* owned = nullptr;
  OVIntArray embedded;
  int32_t transient = 0;
  int32_t length = 0;
  int32_t* block = nullptr;
  // Not declared: run-time state the walks leave alone.
  int32_t tag = 0;
  int loadedResult = 0;

  static std::vector<int32_t>& loadedOrder() {
    static std::vector<int32_t> order;
    return order;
  }

  static const OVObjectClass<Probe> kClass;
  static const OVMemberDecl kMembers[];
};

inline const OVMemberDecl Probe::kMembers[] = {
    OVDeclSkip(1),
    OVDeclWords<&Probe::words>(),
    OVDeclReference<&Probe::reference>(),
    OVDeclOwned<&Probe::owned>(),
    OVDeclEmbedded<&Probe::embedded>(),
    OVDeclTransient<&Probe::transient>(1),
    OVDeclBlockLength<&Probe::length>(),
    OVDeclBlock<&Probe::block>(),
    OVDeclEnd(),
};
inline const OVObjectClass<Probe> Probe::kClass{kProbeClassId, Probe::kMembers};
inline const OVClassRegistration kProbeRegistration{&Probe::kClass};

}  // namespace mvtest
