#pragma once
#include <cstdint>
#include <type_traits>

// Member tables: each archivable class lists its members in declaration order,
// and the generic walks (clone, loaded notification, archive bodies) follow that
// list. A declaration binds to its member through a typed accessor made from a
// pointer to member, never through word offsets, so that a build with 8-byte
// pointers clones and archives exactly as the 32-bit one.

class OVObject;

enum OVMemberKind : int16_t {
  kMemberEnd = 0,
  kMemberWords = 1,        // count 32-bit plain values
  kMemberReference = 2,    // count pointers not owned: archived as reference indexes
  kMemberOwnedObject = 3,  // one owned object pointer, archived with its class id
  kMemberEmbedded = 4,     // one OVObject laid out inside the owner
  kMemberTransient = 5,    // run-time state: not archived, cleared in a clone
  kMemberSkip = 6,         // neither archived nor copied
  kMemberBlockLength = 7,  // words; the first is the length of the next block in elements
  kMemberBlock = 8,        // one heap block from AllocBlock, null allowed
};

// Flag bit 0 of an embedded member: the owner's ReadCustomMember and
// WriteCustomMember handle it instead of the embedded object's own body.
inline constexpr uint32_t kOVMemberCustom = 1;

struct OVMemberDecl {
  int16_t kind;
  int16_t count;
  uint32_t flags;
  // Address of the (first) bound member inside the object; null for skip and end.
  void* (*address)(OVObject* object);
  // Bytes of one bound element in memory (4 for words and archived block items).
  int32_t elementSize;
  // Kinds 2 and 3: the pointer held in a slot (for objects, as OVObject*).
  const void* (*load)(const void* slot);
  // Kinds 2 and 3: stores an object into a slot; false when it has another type
  // (or, for a reference to something that is not an object, always).
  bool (*store)(void* slot, OVObject* value);
  // Kind 4: the embedded object.
  OVObject* (*embedded)(OVObject* object);
};

namespace ov_member_detail {

template <class P>
struct Traits;
template <class C, class M>
struct Traits<M C::*> {
  using Class = C;
  using Type = M;
};

template <auto M>
using ClassOf = typename Traits<decltype(M)>::Class;
template <auto M>
using TypeOf = typename Traits<decltype(M)>::Type;

template <class T>
struct Elements {
  using Type = T;
  static constexpr int16_t kCount = 1;
};
template <class T, unsigned long long N>
struct Elements<T[N]> {
  using Type = T;
  static constexpr int16_t kCount = static_cast<int16_t>(N);
};

template <auto M>
void* Address(OVObject* object) {
  return &(static_cast<ClassOf<M>*>(object)->*M);
}

template <auto M>
OVObject* Embedded(OVObject* object) {
  return &(static_cast<ClassOf<M>*>(object)->*M);
}

template <class P>
const void* Load(const void* slot) {
  P value = *static_cast<const P*>(slot);
  if constexpr (std::is_base_of_v<OVObject, std::remove_cv_t<std::remove_pointer_t<P>>>) {
    return static_cast<const OVObject*>(value);
  } else {
    return value;
  }
}

template <class P>
bool Store(void* slot, OVObject* value) {
  using Target = std::remove_pointer_t<P>;
  if constexpr (std::is_base_of_v<OVObject, std::remove_cv_t<Target>>) {
    Target* typed = dynamic_cast<Target*>(value);
    if (value && !typed) return false;
    *static_cast<P*>(slot) = typed;
    return true;
  } else {
    return false;
  }
}

template <class E>
constexpr bool kIsWord = sizeof(E) == 4 && (std::is_integral_v<E> || std::is_enum_v<E>);

}  // namespace ov_member_detail

// kind 1: an int32-sized member or an array of them.
template <auto M>
constexpr OVMemberDecl OVDeclWords() {
  using E = ov_member_detail::Elements<ov_member_detail::TypeOf<M>>;
  static_assert(ov_member_detail::kIsWord<typename E::Type>, "words are 32-bit integers");
  return {kMemberWords, E::kCount, 0, &ov_member_detail::Address<M>, 4, nullptr, nullptr, nullptr};
}

// kind 7: as kind 1; the first word is the element count of the next block.
template <auto M>
constexpr OVMemberDecl OVDeclBlockLength() {
  OVMemberDecl decl = OVDeclWords<M>();
  decl.kind = kMemberBlockLength;
  return decl;
}

// kind 8: a pointer to a heap block of elements (archived only when they are 32-bit).
template <auto M>
constexpr OVMemberDecl OVDeclBlock() {
  using P = ov_member_detail::TypeOf<M>;
  static_assert(std::is_pointer_v<P>, "a block member is a pointer");
  return {kMemberBlock,
          1,
          0,
          &ov_member_detail::Address<M>,
          static_cast<int32_t>(sizeof(std::remove_pointer_t<P>)),
          nullptr,
          nullptr,
          nullptr};
}

// kind 2: a pointer (or array of pointers) not owned by the object.
template <auto M>
constexpr OVMemberDecl OVDeclReference() {
  using E = ov_member_detail::Elements<ov_member_detail::TypeOf<M>>;
  using P = typename E::Type;
  static_assert(std::is_pointer_v<P>, "a reference member is a pointer");
  return {kMemberReference,
          E::kCount,
          0,
          &ov_member_detail::Address<M>,
          static_cast<int32_t>(sizeof(P)),
          &ov_member_detail::Load<P>,
          &ov_member_detail::Store<P>,
          nullptr};
}

// kind 3: a pointer to an owned object of the member's class (or one derived from it).
template <auto M>
constexpr OVMemberDecl OVDeclOwned() {
  using P = ov_member_detail::TypeOf<M>;
  static_assert(std::is_pointer_v<P> && std::is_base_of_v<OVObject, std::remove_pointer_t<P>>,
                "an owned member points to an OVObject");
  return {kMemberOwnedObject,
          1,
          0,
          &ov_member_detail::Address<M>,
          static_cast<int32_t>(sizeof(P)),
          &ov_member_detail::Load<P>,
          &ov_member_detail::Store<P>,
          nullptr};
}

// kind 4: an OVObject inside the owner.
template <auto M>
constexpr OVMemberDecl OVDeclEmbedded(uint32_t flags = 0) {
  using T = ov_member_detail::TypeOf<M>;
  static_assert(std::is_base_of_v<OVObject, T>, "an embedded member is an OVObject");
  return {kMemberEmbedded,
          1,
          flags,
          &ov_member_detail::Address<M>,
          static_cast<int32_t>(sizeof(T)),
          nullptr,
          nullptr,
          &ov_member_detail::Embedded<M>};
}

// kind 5: plain run-time state, zeroed in a clone; count is what it stands for.
template <auto M>
constexpr OVMemberDecl OVDeclTransient(int16_t count) {
  using T = ov_member_detail::TypeOf<M>;
  static_assert(std::is_trivially_copyable_v<T>, "transient state is cleared by zeroing");
  return {kMemberTransient,
          count,
          0,
          &ov_member_detail::Address<M>,
          static_cast<int32_t>(sizeof(T)),
          nullptr,
          nullptr,
          nullptr};
}

// kind 6: words of the original layout that the walks step over.
constexpr OVMemberDecl OVDeclSkip(int16_t count) {
  return {kMemberSkip, count, 0, nullptr, 0, nullptr, nullptr, nullptr};
}

constexpr OVMemberDecl OVDeclEnd() {
  return {kMemberEnd, 0, 0, nullptr, 0, nullptr, nullptr, nullptr};
}
