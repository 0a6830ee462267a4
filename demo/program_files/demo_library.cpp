// A demo program file: a library that only tells its name. The reference
// server's demo content serves it so that downloads and version checks run
// against real PE32 files.
#define MV_TEXT(x) #x
#define MV_NAME_TEXT(x) MV_TEXT(x)

extern "C" __declspec(dllexport) const char* DemoLibraryName() { return MV_NAME_TEXT(MV_DEMO_NAME); }
