# Cross-compiling for Windows x64 (LLP64) with Debian's mingw-w64 toolchain. Its Win32 thread model
# by default, as the deliverables ship; the driver's unit tests are built in a tree of their own with
# -DZORVEL48_MINGW_THREADS=posix, whose C++ library has the std::mutex and std::thread GoogleTest
# needs (and whose atomics call winpthread, which the driver DLL must not import).
if(NOT DEFINED ZORVEL48_MINGW_THREADS)
  set(ZORVEL48_MINGW_THREADS win32)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${ZORVEL48_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${ZORVEL48_MINGW_THREADS})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
