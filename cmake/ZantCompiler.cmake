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

if(ZANT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
