// The test program whose resources the editor reads and strips. Run under Wine
// it loads each of its resources through the system's own functions and prints
// one line per resource: its label, then its size and FNV-1a hash, or
// "missing". A stripped copy must print the same lines for what it kept.
#include <windows.h>

#include <cstdio>

namespace {

struct Item {
  const char* label;
  LPCSTR type;
  LPCSTR name;
};

const Item kItems[] = {
    {"MORVANE/MORVANEIM.DLL", "MORVANE", "MORVANEIM.DLL"},
    {"MORVANE/MVMAIN.DLL", "MORVANE", "MVMAIN.DLL"},
    {"MORVANE/MVCARDS.MVD", "MORVANE", "MVCARDS.MVD"},
    {"MORVANE/README.TXT", "MORVANE", "README.TXT"},
    {"JPEG/OVCONTROLS", "JPEG", "OVCONTROLS"},
    {"JPEG/STUBSCREEN", "JPEG", "STUBSCREEN"},
    {"2/OVCONTROLSMASK", MAKEINTRESOURCEA(2), "OVCONTROLSMASK"},
    {"2/PALETTE", MAKEINTRESOURCEA(2), "PALETTE"},
    {"3/1", MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(1)},
    {"3/2", MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(2)},
    {"3/3", MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(3)},
    {"6/1", MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1)},
    {"14/MORVANESTUB", MAKEINTRESOURCEA(14), "MORVANESTUB"},
    {"16/1", MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1)},
};

unsigned fnv1a(const unsigned char* p, DWORD n) {
  unsigned h = 2166136261u;
  for (DWORD i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

int main() {
  HMODULE self = GetModuleHandleA(nullptr);
  for (const Item& item : kItems) {
    HRSRC r = FindResourceA(self, item.name, item.type);
    HGLOBAL g = r ? LoadResource(self, r) : nullptr;
    const void* p = g ? LockResource(g) : nullptr;
    if (!p) {
      std::printf("%s\tmissing\n", item.label);
      continue;
    }
    DWORD size = SizeofResource(self, r);
    std::printf("%s\t%lu\t%08x\n", item.label, static_cast<unsigned long>(size),
                fnv1a(static_cast<const unsigned char*>(p), size));
  }
  // The loaders the game uses for these kinds must accept what is left.
  char text[64] = {};
  int n = LoadStringA(self, 1, text, sizeof text);
  std::printf("string 1\t%s\n", n > 0 ? text : "missing");
  std::printf("bitmap PALETTE\t%s\n", LoadBitmapA(self, "PALETTE") ? "loaded" : "missing");
  std::printf("icon MORVANESTUB\t%s\n", LoadIconA(self, "MORVANESTUB") ? "loaded" : "missing");
  return 0;
}
