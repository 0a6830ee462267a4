/*
 * Writes an object and what it holds as indented text. Dump starts each object with its class name
 * and id, then finishes that line according to the container type it finds; objects of other types
 * go to DumpMembers, which walks the class's member table. DumpSymbols and DumpMembers call Dump
 * again for objects inside, with depth carrying the indentation and bounding the recursion.
 * Objects that are merely referred to are named or counted but not followed.
 */
#include "tools/mvdb/mvdb_dump.h"

#include <cstdint>
#include <string>

#include "carddb/carddb_classes.h"
#include "core/object/member_table.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_symbol_table.h"

namespace {

constexpr int kMaxDepth = 32;  // archives nest; a dump does not follow them for ever

// Unlisted ids give "object"; Dump prints the id beside the name, so such classes can still be
// told apart.
const char* ClassName(uint32_t id) {
  switch (id) {
    case 0x000001:
      return "OVString";
    case 0x000002:
      return "OVConstString";
    case 0x000003:
      return "OVIntArray";
    case 0x000004:
      return "OVObjectArray";
    case 0x000013:
      return "OVDictionary";
    case 0x000014:
      return "OVSymbolTable";
    case 0x000015:
      return "OVStringArray";
    case 0x00001A:
      return "OVStructArray";
    case kClassCAssetData:
      return "CAssetData";
    case kClassCResourceDataV1:
      return "CResourceDataV1";
    case kClassCProgramData:
      return "CProgramData";
    case kClassCEquipmentData:
      return "CEquipmentData";
    case kClassCInterventionDataV1:
      return "CInterventionData_V1";
    case kClassCResourceData:
      return "CResourceData";
    case kClassCInterventionData:
      return "CInterventionData";
    case kClassMVCollection:
      return "MVCollection";
    case kClassMVRequiredElements:
      return "MVRequiredElements";
    default:
      return "object";
  }
}

// Keeps any string on one line of plain ASCII. It works on bytes, not characters: a tab (9)
// becomes \x09, and a two-byte UTF-8 letter becomes two escapes. The unsigned char keeps bytes
// from 0x80 up from turning negative and indexing before kHex.
std::string Quoted(const OVString& s) {
  std::string text = "\"";
  for (int32_t i = 0; i < s.GetLength(); ++i) {
    unsigned char c = static_cast<unsigned char>(s.GetData()[i]);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

// Two digits per byte, in memory order: the bytes 1, 2, 254, 255 give 0102feff.
std::string Hex(const void* bytes, int32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<const unsigned char*>(bytes)[i];
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

void Dump(const OVObject* object, int depth, std::ostream& out);

void Line(int depth, std::ostream& out) { out << std::string(static_cast<size_t>(depth) * 2, ' '); }

// One line per entry: the key, then an integer value, or the object the table
// owns below it, or the class of an object it only refers to.
void DumpSymbols(const OVSymbolTable& symbols, int depth, std::ostream& out) {
  // Continues the line Dump began with the class name, hence the leading space in the output
  // below.
  const char* values = symbols.ValuesAreInts()      ? "integer"
                       : symbols.ValuesAreObjects() ? "owned object"
                                                    : "object reference";
  out << " entries " << symbols.GetEntryCount() << ", " << values << " values\n";
  for (int32_t i = 0; i < symbols.GetEntryCount(); ++i) {
    Line(depth + 1, out);
    out << Quoted(*symbols.GetKey(i)) << " =";
    const OVObject* value = symbols.GetObjectValue(i);
    // Integers are tested first, so a value in an integer table is never treated as a pointer, and
    // an integer 0 prints as 0 and not as null.
    if (symbols.ValuesAreInts()) {
      out << ' ' << static_cast<int32_t>(symbols.GetValue(i)) << '\n';
    } else if (!value) {
      out << " null\n";
    } else if (symbols.ValuesAreObjects()) {
      out << '\n';
      Dump(value, depth + 2, out);
    } else {
      char idText[16];
      snprintf(idText, sizeof idText, "0x%06X", value->GetClassId());
      out << " -> " << ClassName(value->GetClassId()) << " (" << idText << ")\n";
    }
  }
}

// Prints nothing for an object without a class or member table, which leaves just its header line.
// The const_cast is there because the table's accessors take a non-const object; the members are
// only read.
void DumpMembers(const OVObject* object, int depth, std::ostream& out) {
  const IOVObjectClass* cls = object->GetObjectClass();
  if (!cls || !cls->memberTable) return;
  auto* mutableObject = const_cast<OVObject*>(object);
  // The table ends at an entry with kind kMemberEnd and count 0 together; kMemberEnd with another
  // count falls to the default case and is passed over.
  for (const OVMemberDecl* decl = cls->memberTable; decl->kind != kMemberEnd || decl->count != 0;
       ++decl) {
    switch (decl->kind) {
      case kMemberWords:
      case kMemberBlockLength: {
        const auto* words = static_cast<const int32_t*>(decl->address(mutableObject));
        Line(depth, out);
        out << "words";
        for (int i = 0; i < decl->count; ++i) out << ' ' << words[i];
        out << '\n';
        break;
      }
      // Gives only the number of references; following them could print an object twice or run in
      // a circle.
      case kMemberReference:
        Line(depth, out);
        out << "reference x" << decl->count << '\n';
        break;
      case kMemberOwnedObject: {
        const void* pointed = decl->load(decl->address(mutableObject));
        if (pointed) {
          Dump(static_cast<const OVObject*>(pointed), depth, out);
        } else {
          Line(depth, out);
          out << "null\n";
        }
        break;
      }
      case kMemberEmbedded:
        Dump(decl->embedded(mutableObject), depth, out);
        break;
      default:
        break;
    }
  }
}

// Needs a non-null object, so the callers inside this tree test pointers that may be null first.
// Each branch below must end the line that the class name starts.
void Dump(const OVObject* object, int depth, std::ostream& out) {
  Line(depth, out);
  // The root has depth 0, so depths 0 to 32 are shown and 33 prints dots. An owned symbol table
  // value goes down two levels at once and reaches the limit sooner.
  if (depth > kMaxDepth) {
    out << "...\n";
    return;
  }
  uint32_t id = object->GetClassId();
  char idText[16];
  snprintf(idText, sizeof idText, "0x%06X", id);
  out << ClassName(id) << " (" << idText << ")";
  if (const auto* s = dynamic_cast<const OVString*>(object)) {
    out << ' ' << Quoted(*s) << '\n';
  } else if (const auto* ints = dynamic_cast<const OVIntArray*>(object)) {
    out << " count " << ints->GetCount() << ':';
    for (int32_t i = 0; i < ints->GetCount(); ++i) out << ' ' << ints->Get(i);
    out << '\n';
  } else if (const auto* objects = dynamic_cast<const OVObjectArray*>(object)) {
    out << " count " << objects->GetCount() << (objects->OwnsItems() ? " owning" : "") << '\n';
    for (int32_t i = 0; i < objects->GetCount(); ++i) {
      // Null items are skipped without a line, so fewer objects may follow than the count says.
      if (objects->Get(i)) Dump(objects->Get(i), depth + 1, out);
    }
  } else if (const auto* dict = dynamic_cast<const OVDictionary*>(object)) {
    out << " entries " << dict->GetEntryCount() << '\n';
    for (int32_t i = 0; i < dict->GetEntryCount(); ++i) {
      int32_t key, value;
      dict->GetEntry(i, &key, &value);
      Line(depth + 1, out);
      out << key << " = " << value << '\n';
    }
  } else if (const auto* strings = dynamic_cast<const OVStringArray*>(object)) {
    out << " count " << strings->GetCount() << '\n';
    for (int32_t i = 0; i < strings->GetCount(); ++i) {
      Line(depth + 1, out);
      out << Quoted(*strings->Get(i)) << '\n';
    }
  } else if (const auto* symbols = dynamic_cast<const OVSymbolTable*>(object)) {
    DumpSymbols(*symbols, depth, out);
  } else if (const auto* records = dynamic_cast<const OVStructArray*>(object)) {
    out << " record size " << records->GetRecordSize() << ", count " << records->GetCount() << '\n';
    for (int32_t i = 0; i < records->GetCount(); ++i) {
      Line(depth + 1, out);
      out << Hex(records->Get(i), records->GetRecordSize()) << '\n';
    }
  } else {
    out << '\n';
    DumpMembers(object, depth + 1, out);
  }
}

}  // namespace

void DumpObject(const OVObject* object, std::ostream& out) { Dump(object, 0, out); }
