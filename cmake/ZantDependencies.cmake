# One lookup per outside library. zant_dependency(<name>) makes two imported targets:
#   dep::<name>_headers  include paths and flags only: what a core compiles against
#   dep::<name>          the real library: what a deliverable links
# so a core can be linked either with the real library or with its link-time fake.
# The Debian package of each is listed in scripts/setup.

find_package(PkgConfig REQUIRED)

# name -> pkg-config module, or "LIB:<library>:<header>" for a library that ships no .pc file
set(ZANT_DEP_libusb    libusb-1.0)
set(ZANT_DEP_curl      libcurl)
set(ZANT_DEP_ftdi1     libftdi1)
set(ZANT_DEP_hidapi    hidapi-hidraw)
set(ZANT_DEP_expat     expat)
set(ZANT_DEP_nova      LIB:nova:libnova/libnova.h)
set(ZANT_DEP_simpleini simpleini)
set(ZANT_DEP_tinyxml   tinyxml)
set(ZANT_DEP_cfitsio   cfitsio)
set(ZANT_DEP_libraw    libraw)
set(ZANT_DEP_libjpeg   libjpeg)
set(ZANT_DEP_libtiff   libtiff-4)

function(zant_dependency name)
  if(TARGET dep::${name})
    return()
  endif()
  if(NOT DEFINED ZANT_DEP_${name})
    message(FATAL_ERROR "zant_dependency: unknown dependency '${name}' (add it to cmake/ZantDependencies.cmake)")
  endif()
  set(lookup ${ZANT_DEP_${name}})
  add_library(zant_dep_${name}_headers INTERFACE)
  if(lookup MATCHES "^LIB:([^:]+):(.+)$")
    set(lib ${CMAKE_MATCH_1})
    set(header ${CMAKE_MATCH_2})
    find_library(ZANTLIB_${name} NAMES ${lib} REQUIRED)
    find_path(ZANTINC_${name} NAMES ${header} REQUIRED)
    add_library(zant_dep_${name} INTERFACE)
    target_link_libraries(zant_dep_${name} INTERFACE ${ZANTLIB_${name}})
    target_include_directories(zant_dep_${name} SYSTEM INTERFACE ${ZANTINC_${name}})
    target_include_directories(zant_dep_${name}_headers SYSTEM INTERFACE ${ZANTINC_${name}})
    add_library(dep::${name} ALIAS zant_dep_${name})
  else()
    pkg_check_modules(ZANTPC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${lookup})
    add_library(dep::${name} ALIAS PkgConfig::ZANTPC_${name})
    target_include_directories(zant_dep_${name}_headers SYSTEM INTERFACE ${ZANTPC_${name}_INCLUDE_DIRS})
    target_compile_options(zant_dep_${name}_headers INTERFACE ${ZANTPC_${name}_CFLAGS_OTHER})
  endif()
  add_library(dep::${name}_headers ALIAS zant_dep_${name}_headers)
endfunction()
