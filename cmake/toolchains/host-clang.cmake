# Native clang: the sanitizer tier. Its ASan+UBSan compiles take well under
# half of g++'s time, and the plain host tier keeps g++, so both compilers
# see every line.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
