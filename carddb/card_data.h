#pragma once
// Card records: the abstract CCardData with what every card shares, and the
// seven kinds the server sends. The loader reads only a card's key and version;
// everything else is carried as it came. Archives of the older and the current
// form of a kind are different classes, both registered.
#include <array>
#include <cstdint>
#include <utility>

#include "core/object/member_table.h"
#include "core/object/ov_object.h"
#include "core/object/ov_string.h"

class CCardData : public OVObject {
 public:
  OVString text1;
  int32_t values[10] = {};
  OVString text2;
  int32_t value10 = 0;
  OVString text3;
  OVString text4;

  // Where the card's index entry takes its fields from.
  int32_t GetKey() const { return values[3]; }
  int32_t GetVersion() const { return values[4]; }
  int32_t GetExtraA() const { return values[0]; }
  int32_t GetExtraB() const { return values[2]; }

 protected:
  explicit CCardData(const IOVObjectClass* cls) : OVObject(cls) {}
};

// A kind's own values and texts follow the shared members.
template <int NValues, int NTexts>
class CCardDataKind : public CCardData {
 public:
  static constexpr int kValueCount = NValues;
  static constexpr int kTextCount = NTexts;

  int32_t kindValues[NValues] = {};
  OVString kindTexts[NTexts];

  // embedded 1, words 10, embedded 1, words 1, embedded 1, embedded 1, words
  // NValues, NTexts x embedded 1, end.
  static const std::array<OVMemberDecl, 8 + NTexts> kMembers;

 protected:
  using CCardData::CCardData;

 private:
  template <int I>
  static void* TextAddress(OVObject* object) {
    return &static_cast<CCardDataKind*>(object)->kindTexts[I];
  }
  template <int I>
  static OVObject* Text(OVObject* object) {
    return &static_cast<CCardDataKind*>(object)->kindTexts[I];
  }
  template <int... I>
  static constexpr std::array<OVMemberDecl, 8 + NTexts> Build(std::integer_sequence<int, I...>) {
    return {OVDeclEmbedded<&CCardData::text1>(),
            OVDeclWords<&CCardData::values>(),
            OVDeclEmbedded<&CCardData::text2>(),
            OVDeclWords<&CCardData::value10>(),
            OVDeclEmbedded<&CCardData::text3>(),
            OVDeclEmbedded<&CCardData::text4>(),
            OVDeclWords<&CCardDataKind::kindValues>(),
            OVMemberDecl{kMemberEmbedded, 1, 0, &TextAddress<I>, static_cast<int32_t>(sizeof(OVString)), nullptr,
                         nullptr, &Text<I>}...,
            OVDeclEnd()};
  }
  friend struct CardTables;
};

template <int NValues, int NTexts>
const std::array<OVMemberDecl, 8 + NTexts> CCardDataKind<NValues, NTexts>::kMembers =
    CCardDataKind<NValues, NTexts>::Build(std::make_integer_sequence<int, NTexts>{});

#define MV_CARD_KIND(Name, Values, Texts)              \
  class Name : public CCardDataKind<Values, Texts> {   \
   public:                                             \
    Name();                                            \
    static const OVObjectClass<Name> kClass;           \
  }

MV_CARD_KIND(CAssetData, 19, 4);            // 0x100011
MV_CARD_KIND(CEquipmentData, 4, 4);         // 0x100014
MV_CARD_KIND(CInterventionData_V1, 1, 3);   // 0x100015
MV_CARD_KIND(CInterventionData, 1, 4);      // 0x200008
MV_CARD_KIND(CProgramData, 2, 4);           // 0x100013
MV_CARD_KIND(CResourceDataV1, 12, 2);       // 0x100012
MV_CARD_KIND(CResourceData, 12, 3);         // 0x100023

#undef MV_CARD_KIND

// The card behind an object of any registered kind, or null.
CCardData* AsCardData(OVObject* object);
const CCardData* AsCardData(const OVObject* object);
