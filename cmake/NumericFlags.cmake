# The flags that decide this library's numbers (link kestrine::numeric_flags PUBLIC: the
# kernel's headers hold inline arithmetic, so whoever includes them compiles it too).
#
# - No contraction of a * b + c into a fused multiply-add: the kernel states exactly which
#   steps are fused (std::fma) and which are rounded twice.
# - No fast-math in any form: signs of zero, NaN and infinity are data.
# - On x86-64, AVX2 and FMA: the toolkit's four-lane packets are 256-bit, Eigen then aligns
#   its heap blocks to 32 bytes, and std::fma becomes one vfmadd instruction instead of a
#   call. Elsewhere std::fma gives the same rounding through the library.
# - pow stays the library's pow: compilers otherwise rewrite pow(x, -1) into 1 / x.
add_library(kestrine_numeric_flags INTERFACE)
add_library(kestrine::numeric_flags ALIAS kestrine_numeric_flags)
target_compile_options(kestrine_numeric_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fno-builtin-pow)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_compile_options(kestrine_numeric_flags INTERFACE -mavx2 -mfma)
endif()
