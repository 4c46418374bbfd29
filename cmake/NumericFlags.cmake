# Flags every target of the project compiles with (link kestrine::numeric_flags).
#
# - No contraction of a * b + c into a fused multiply-add: the kernel states exactly which
#   steps are fused (std::fma) and which are rounded twice.
# - No fast-math in any form: signs of zero, NaN and infinity are data.
# - AVX2 and FMA: the toolkit's four-lane packets are 256-bit, Eigen then aligns its heap
#   blocks to 32 bytes, and std::fma becomes one vfmadd instruction instead of a call.
# - pow stays the library's pow: compilers otherwise rewrite pow(x, -1) into 1 / x.
add_library(kestrine_numeric_flags INTERFACE)
add_library(kestrine::numeric_flags ALIAS kestrine_numeric_flags)
target_compile_options(kestrine_numeric_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fno-builtin-pow -mavx2 -mfma
  -Wall -Wextra)
if(KESTRINE_SANITIZE)
  target_compile_options(kestrine_numeric_flags INTERFACE
    -fsanitize=${KESTRINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kestrine_numeric_flags INTERFACE -fsanitize=${KESTRINE_SANITIZE})
endif()
