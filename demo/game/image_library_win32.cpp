// MorvaneIM.dll, the demo image library: MVMain.dll imports from it, so the
// game library loads only with it beside it, as the real pair does.
extern "C" __declspec(dllexport) int MorvaneImageLibraryVersion() { return 0x10002; }
