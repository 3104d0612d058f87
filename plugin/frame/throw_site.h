// Where an exception is thrown, captured at the caller through default arguments. The compiler
// built-ins serve on every compiler the project uses, also where the standard library lacks
// std::source_location.
#pragma once

#include <cstdint>

namespace as {

struct ThrowSite {
  const char* file;
  int32_t line;
  const char* function;

  static constexpr ThrowSite Here(const char* file = __builtin_FILE(),
                                  int32_t line = __builtin_LINE(),
                                  const char* function = __builtin_FUNCTION()) noexcept {
    return {file, line, function};
  }
};

}  // namespace as
