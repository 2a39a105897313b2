# Compiler settings shared by every target: warnings, sanitizers, ccache.

find_program(ZANT_CCACHE ccache)
if(ZANT_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZANT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZANT_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
if(ZANT_WERROR)
  add_compile_options(-Werror)
endif()

# ThreadSanitizer cannot share a build with AddressSanitizer: scripts/test runs the thread tests
# in a build folder of their own with ZANT_TSAN on and ZANT_SANITIZE off.
option(ZANT_TSAN "ThreadSanitizer (thread tests build)" OFF)
if(ZANT_TSAN AND ZANT_SANITIZE)
  message(FATAL_ERROR "ZANT_TSAN needs ZANT_SANITIZE=OFF: the two sanitizers cannot share a build")
endif()
if(ZANT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ZANT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
