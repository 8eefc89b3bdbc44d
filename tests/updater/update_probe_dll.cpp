// A small DLL the swap test loads, so the file it moves aside is mapped.
extern "C" __declspec(dllexport) int QvProbeValue() { return 4711; }
