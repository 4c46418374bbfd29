# The flags that decide this library's numbers (link kestrine::numeric_flags PUBLIC: the
# kernel's headers hold inline arithmetic, so whoever includes them compiles it too).
#
# - No contraction of a * b + c into a fused multiply-add: the kernel states exactly which
#   steps are fused (std::fma) and which are rounded twice.
# - No fast-math in any form: signs of zero, NaN and infinity are data.
# - On x86-64, AVX2 and FMA: the toolkit's four-lane packets are 256-bit, Eigen then aligns
#   its heap blocks to 32 bytes, the kernel's four-lane numbers are one register and
#   std::fma becomes one vfmadd instruction instead of a call. Elsewhere the four-lane
#   numbers are arrays, std::fma gives the same rounding through the library, and Eigen is
#   told to align its blocks to 32 bytes all the same.
# - pow stays the library's pow: compilers otherwise rewrite pow(x, -1) into 1 / x.
#
# KESTRINE_PORTABLE builds the kernel of one target (kestrine::kernel: the C++ tests, the
# benchmarks, the sanitizer builds) in the portable form on x86-64 as well: same numbers, no
# AVX2. The extension modules are not concerned: they hold every target of the run-time
# dispatch and choose one when loaded, their own code built with the baseline's flags.
option(KESTRINE_PORTABLE "x86-64: build for the baseline instruction set, without AVX2 and FMA" OFF)
set(KESTRINE_X86_64 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(KESTRINE_X86_64 ON)
endif()

add_library(kestrine_numeric_flags INTERFACE)
add_library(kestrine::numeric_flags ALIAS kestrine_numeric_flags)
target_compile_options(kestrine_numeric_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fno-builtin-pow)
if(KESTRINE_X86_64 AND NOT KESTRINE_PORTABLE)
  target_compile_options(kestrine_numeric_flags INTERFACE -mavx2 -mfma)
else()
  target_compile_definitions(kestrine_numeric_flags INTERFACE EIGEN_MAX_ALIGN_BYTES=32)
endif()

# The flags of a build for a machine without AVX2, on x86-64: the kernel's tests run its
# portable form this way beside the AVX2 one.
if(KESTRINE_X86_64)
  add_library(kestrine_numeric_flags_portable INTERFACE)
  add_library(kestrine::numeric_flags_portable ALIAS kestrine_numeric_flags_portable)
  target_compile_options(kestrine_numeric_flags_portable INTERFACE
    -ffp-contract=off -fno-fast-math -fno-builtin-pow)
  target_compile_definitions(kestrine_numeric_flags_portable INTERFACE EIGEN_MAX_ALIGN_BYTES=32)
endif()

# Whether the machine that builds has AVX-512F: the kernel's tests run its eight-position
# form (the dispatch's avx512 target) where it has, and so runs them.
set(KESTRINE_CPU_HAS_AVX512F OFF)
if(KESTRINE_X86_64 AND EXISTS /proc/cpuinfo)
  file(STRINGS /proc/cpuinfo kestrine_cpu_flags REGEX "^flags.* avx512f( |$)" LIMIT_COUNT 1)
  if(kestrine_cpu_flags)
    set(KESTRINE_CPU_HAS_AVX512F ON)
  endif()
endif()

# The targets of the numpy binding's run-time dispatch (runtime/dispatch.cpp), lowest
# first, as KESTRINE_FOR_EACH_TARGET (kestrine/processor.h) lists them for the run-time
# choice: kestrine::numeric_flags_<target> for each of KESTRINE_DISPATCH_TARGETS. On x86-64
# the baseline (the portable form), AVX2 + FMA, and AVX-512F + DQ (whose batches take groups
# of eight, kestrine/target.h, the others four); elsewhere the baseline alone, the
# processor's own fused multiply-add being what std::fma gives. Eigen's blocks are aligned
# to 32 bytes in every one, so that a matrix allocated by one target's code may be freed by
# another's.
if(KESTRINE_X86_64)
  set(KESTRINE_DISPATCH_TARGETS baseline avx2 avx512)
  add_library(kestrine::numeric_flags_baseline ALIAS kestrine_numeric_flags_portable)
  foreach(target IN ITEMS avx2 avx512)
    add_library(kestrine_numeric_flags_${target} INTERFACE)
    add_library(kestrine::numeric_flags_${target} ALIAS kestrine_numeric_flags_${target})
    target_compile_options(kestrine_numeric_flags_${target} INTERFACE
      -ffp-contract=off -fno-fast-math -fno-builtin-pow -mavx2 -mfma)
    target_compile_definitions(kestrine_numeric_flags_${target} INTERFACE EIGEN_MAX_ALIGN_BYTES=32)
  endforeach()
  target_compile_options(kestrine_numeric_flags_avx512 INTERFACE -mavx512f -mavx512dq)
else()
  set(KESTRINE_DISPATCH_TARGETS baseline)
  add_library(kestrine::numeric_flags_baseline ALIAS kestrine_numeric_flags)
endif()
