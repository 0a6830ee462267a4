#pragma once
#include <cstdint>

class MVLoader;

// How many requests the stages keep in flight on a connection: the loader's
// own requestWindow, else the registry's RequestWindow, else the default the
// link benchmark chose (net/request_windows.h); 1 is one request after another.
uint32_t ItemRequestWindow(const MVLoader& loader);
// The same for the blocks of a download, at most as many as keep 16 MiB in
// flight (cs::BlockWindowDepth), so that the bytes under way stay bounded
// whatever the block size.
uint32_t BlockRequestWindow(const MVLoader& loader, uint32_t blockSize);
