# One lookup per outside library. zant_dependency(<name>) makes two imported targets:
#   dep::<name>_headers  include paths and flags only: what a core compiles against
#   dep::<name>          the real library: what a deliverable links
# so a core can be linked either with the real library or with its link-time fake.
# The Debian package of each is listed in scripts/setup.

find_package(PkgConfig REQUIRED)

# name -> pkg-config module
set(ZANT_DEP_libusb    libusb-1.0)
set(ZANT_DEP_hidapi    hidapi-hidraw)
set(ZANT_DEP_expat     expat)

function(zant_dependency name)
  if(TARGET dep::${name})
    return()
  endif()
  if(NOT DEFINED ZANT_DEP_${name})
    message(FATAL_ERROR "zant_dependency: unknown dependency '${name}' (add it to cmake/ZantDependencies.cmake)")
  endif()
  pkg_check_modules(ZANTPC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ZANT_DEP_${name}})
  add_library(dep::${name} ALIAS PkgConfig::ZANTPC_${name})
  add_library(zant_dep_${name}_headers INTERFACE)
  target_include_directories(zant_dep_${name}_headers SYSTEM INTERFACE ${ZANTPC_${name}_INCLUDE_DIRS})
  target_compile_options(zant_dep_${name}_headers INTERFACE ${ZANTPC_${name}_CFLAGS_OTHER})
  add_library(dep::${name}_headers ALIAS zant_dep_${name}_headers)
endfunction()
