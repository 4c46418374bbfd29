# Compiler diagnostics for the project's own code (link PRIVATE), and the sanitizers a
# build asks for with KESTRINE_SANITIZE (link PUBLIC, so that every program built on an
# instrumented library is instrumented and linked with the sanitizer's runtime as well).
add_library(kestrine_warnings INTERFACE)
add_library(kestrine::warnings ALIAS kestrine_warnings)
target_compile_options(kestrine_warnings INTERFACE -Wall -Wextra)

add_library(kestrine_sanitizers INTERFACE)
add_library(kestrine::sanitizers ALIAS kestrine_sanitizers)
if(KESTRINE_SANITIZE)
  target_compile_options(kestrine_sanitizers INTERFACE
    -fsanitize=${KESTRINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kestrine_sanitizers INTERFACE -fsanitize=${KESTRINE_SANITIZE})
endif()
