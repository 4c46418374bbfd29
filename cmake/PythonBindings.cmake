# The configuring interpreter, any CPython from 3.9 to 3.13, and pybind11 2.13.6 exactly,
# found once for every extension module of the build (pybind11's module initialisation and
# registry layout change between its releases). pybind11 is taken from the configuring
# interpreter's environment unless pybind11_DIR says otherwise.
#
# The numpy binding builds for every one of these interpreters. The toolkit's wheel is
# built for CPython 3.10 alone, so the toolkit module and the stand-in toolkit's package
# build only there: KESTRINE_TOOLKIT_PYTHON says whether this is that interpreter.
find_package(Python 3.9...<3.14 REQUIRED COMPONENTS Interpreter Development.Module)
if(Python_VERSION_MAJOR EQUAL 3 AND Python_VERSION_MINOR EQUAL 10)
  set(KESTRINE_TOOLKIT_PYTHON ON)
else()
  set(KESTRINE_TOOLKIT_PYTHON OFF)
  message(STATUS "CPython ${Python_VERSION}: the toolkit module (CPython 3.10 only) is not built")
endif()
if(NOT pybind11_DIR)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
    OUTPUT_VARIABLE pybind11_cmake_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE pybind11_not_found)
  if(NOT pybind11_not_found)
    set(pybind11_DIR "${pybind11_cmake_dir}" CACHE PATH "pybind11's CMake package" FORCE)
  endif()
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 2.13.6 EXACT CONFIG REQUIRED)
