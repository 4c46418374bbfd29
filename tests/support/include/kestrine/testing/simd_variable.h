// KESTRINE_SIMD set (or unset, for null) for one scope and restored after, for the tests of
// its reader and of the choices made from it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrine::testing {

class SimdVariable {
 public:
  explicit SimdVariable(const char* value) {
    if (const char* old = std::getenv("KESTRINE_SIMD")) saved_ = old;
    set(value);
  }
  ~SimdVariable() { set(saved_ ? saved_->c_str() : nullptr); }
  SimdVariable(const SimdVariable&) = delete;
  SimdVariable& operator=(const SimdVariable&) = delete;

 private:
  static void set(const char* value) {
    if (value)
      setenv("KESTRINE_SIMD", value, 1);
    else
      unsetenv("KESTRINE_SIMD");
  }

  std::optional<std::string> saved_;
};

}  // namespace kestrine::testing
