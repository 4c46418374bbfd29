# The C++ compiler of a build that names none (the release build, pip install . and
# pip install ./asset_standin, and the demo): clang++ when it is installed. The toolkit's
# own wheels are built with Clang, and the binding library keys its shared type registry by
# compiler, so this module and the toolkit it meets must be built by the same one; the
# kernel is also as fast or faster built with it. A compiler given by CMAKE_CXX_COMPILER or
# by the CXX environment variable is used as given (the tests build with g++ as well).
# Included before project().
if(NOT DEFINED CMAKE_CXX_COMPILER AND NOT DEFINED ENV{CXX})
  find_program(KESTRINE_CLANGXX NAMES clang++ clang++-14)
  if(KESTRINE_CLANGXX)
    set(CMAKE_CXX_COMPILER "${KESTRINE_CLANGXX}" CACHE FILEPATH "C++ compiler")
  endif()
endif()
