# Real 32-bit x86 code, run as static Linux programs under qemu-i386-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Position-dependent code, as the deliverable's i686 code is (a DLL relocated
# at load, no GOT): instruction counts of this tier stand for the module's.
set(CMAKE_C_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static -no-pie")
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-i386-static")
