# CPython 3.10 and pybind11 2.13.6 exactly, found once for every extension module of the
# build: the toolkit's wheel is built for that interpreter, and pybind11's module
# initialisation and registry layout change between its releases. pybind11 is taken from the
# configuring interpreter's environment unless pybind11_DIR says otherwise.
find_package(Python 3.10 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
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
