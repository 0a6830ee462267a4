#pragma once
// Class ids of the card database's classes, and their registration.
#include <cstdint>

inline constexpr uint32_t kClassMVDatabase = 0x100010;
inline constexpr uint32_t kClassCAssetData = 0x100011;
inline constexpr uint32_t kClassCResourceDataV1 = 0x100012;
inline constexpr uint32_t kClassCProgramData = 0x100013;
inline constexpr uint32_t kClassCEquipmentData = 0x100014;
inline constexpr uint32_t kClassCInterventionDataV1 = 0x100015;
inline constexpr uint32_t kClassCResourceData = 0x100023;
inline constexpr uint32_t kClassCInterventionData = 0x200008;
inline constexpr uint32_t kClassMVCollection = 0x20000C;
inline constexpr uint32_t kClassMVRequiredElements = 0x200014;

// The classes register themselves before main; calling this from any user of
// the module keeps the registering unit in a static link.
void MVRegisterCardDatabaseClasses();
