if(AS_SANITIZE)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "sanitizers are for the native build")
  endif()
  if(AS_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(AS_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  else()
    message(FATAL_ERROR "AS_SANITIZE must be address or thread")
  endif()
  # Reports need file and line only; full debug information would take a third of the
  # compile time of these builds.
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
  # The instrumentation hides initialisation from gcc's flow analysis, which then reports
  # library code (std::function inside std::regex) as possibly uninitialised.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
