# Warnings for the project's own targets (third-party sources keep their own flags).
function(as_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wcast-align -Wundef
                                           -Wno-invalid-offsetof)
  if(AS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
