# The one pattern every component follows:
#   zant_core(<core> ...)            a static library holding all of the component's code,
#                                    compiled against the outside libraries' headers only;
#   zant_shared_library / zant_program
#                                    the deliverable: the whole core plus the real libraries;
#   zant_tests(<name> ...)           the tests: the same core plus the link-time fakes.
# So the code under test is the code that ships.

set(ZANT_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/zant_empty.cpp)
if(NOT EXISTS ${ZANT_EMPTY_SOURCE})
  file(WRITE ${ZANT_EMPTY_SOURCE} "// A deliverable's code lives in its core library.\n")
endif()

# zant_core(<name> SOURCES ... [PUBLIC_INCLUDE dir...] [PRIVATE_INCLUDE dir...]
#           [USES dep...] [LINK target...])
# USES names outside libraries (cmake/ZantDependencies.cmake): headers only here.
function(zant_core name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;PRIVATE_INCLUDE;USES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  foreach(dir IN LISTS ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${dir})
  endforeach()
  foreach(dir IN LISTS ARG_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${dir})
  endforeach()
  foreach(dep IN LISTS ARG_USES)
    zant_dependency(${dep})
    target_link_libraries(${name} PUBLIC dep::${dep}_headers)
  endforeach()
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  set_property(TARGET ${name} PROPERTY ZANT_USES ${ARG_USES})
  # Nothing leaves a shared library unless its public headers mark it with the library's export
  # macro, so internals cannot clash with a calling program's own symbols.
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The outside dependencies (cmake/ZantDependencies.cmake names) of a core and the cores it links.
function(_zant_uses core out)
  set(result "")
  get_target_property(uses ${core} ZANT_USES)
  if(uses)
    list(APPEND result ${uses})
  endif()
  get_target_property(links ${core} INTERFACE_LINK_LIBRARIES)
  foreach(l IN LISTS links)
    if(TARGET ${l})
      get_target_property(l_uses ${l} ZANT_USES)
      get_target_property(kind ${l} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY" AND l_uses)
        _zant_uses(${l} sub)
        list(APPEND result ${sub})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The real outside libraries a core (and the cores it links) compiled against.
function(_zant_real_libraries core out)
  _zant_uses(${core} uses)
  list(TRANSFORM uses PREPEND dep::)
  set(${out} ${uses} PARENT_SCOPE)
endfunction()

# zant_shared_library(<target> CORE <core> EXPORT_MAP <file> [OUTPUT_NAME name] [LINK extra...]
#                     [PUBLIC_HEADERS file...] [VERSION x.y.z] [DESCRIPTION text])
# Installs lib<name>.so.<VERSION> with its SONAME (major version) and links, its public headers
# under include/<name>/, and lib<name>.pc for pkg-config. VERSION defaults to the project's; a
# library that reports its own version through its interface passes that one.
# EXPORT_MAP is the linker version script naming what the public headers declare; everything else,
# the standard library's template code and type information included, stays inside (hidden
# visibility alone cannot hide those). `zant_symbol_check --export-map <target> <headers>` writes one.
function(zant_shared_library name)
  cmake_parse_arguments(ARG "" "CORE;OUTPUT_NAME;VERSION;DESCRIPTION;EXPORT_MAP" "LINK;PUBLIC_HEADERS" ${ARGN})
  if(NOT ARG_EXPORT_MAP)
    message(FATAL_ERROR "zant_shared_library(${name}): EXPORT_MAP is required")
  endif()
  get_filename_component(export_map ${ARG_EXPORT_MAP} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} SHARED ${ZANT_EMPTY_SOURCE})
  _zant_real_libraries(${ARG_CORE} real)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_CORE}>" ${real} ${ARG_LINK})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${export_map}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${export_map})
  set(output ${name})
  if(ARG_OUTPUT_NAME)
    set(output ${ARG_OUTPUT_NAME})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set(version ${PROJECT_VERSION})
  if(ARG_VERSION)
    set(version ${ARG_VERSION})
  endif()
  string(REGEX MATCH "^[0-9]+" major ${version})
  set_target_properties(${name} PROPERTIES VERSION ${version} SOVERSION ${major})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(TRANSFORM ARG_PUBLIC_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  if(ARG_PUBLIC_HEADERS)
    install(FILES ${ARG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${output})
  endif()

  # pkg-config: relocatable (the prefix is found from the .pc file's own folder), with what a
  # static link would need as Requires.private / Libs.private.
  _zant_uses(${ARG_CORE} uses)
  set(requires "")
  set(libs_private "-pthread")
  foreach(dep IN LISTS uses)
    if(ZANT_DEP_${dep} MATCHES "^LIB:([^:]+):")
      string(APPEND libs_private " -l${CMAKE_MATCH_1}")
    else()
      list(APPEND requires ${ZANT_DEP_${dep}})
    endif()
  endforeach()
  list(JOIN requires ", " requires)
  file(RELATIVE_PATH up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(description "${ARG_DESCRIPTION}")
  if(NOT description)
    set(description "lib${output} of the zant instrument libraries")
  endif()
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/lib${output}.pc)
  file(WRITE ${pc}
    "prefix=\${pcfiledir}/${up}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/${output}\n"
    "\n"
    "Name: lib${output}\n"
    "Description: ${description}\n"
    "Version: ${version}\n"
    "Requires.private: ${requires}\n"
    "Cflags: -I\${includedir}\n"
    "Libs: -L\${libdir} -l${output}\n"
    "Libs.private: ${libs_private}\n")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # The library exports what its installed headers declare, and nothing more.
  if(ZANT_BUILD_TESTS AND TARGET zant_symbol_check)
    add_test(NAME ${name}_symbols COMMAND zant_symbol_check $<TARGET_FILE:${name}> ${ARG_PUBLIC_HEADERS})
  endif()
endfunction()

# zant_program(<target> CORE <core> [LINK extra...] [ALIASES name...] [NO_INSTALL])
# Each alias is a link to the program beside it, made by the build; a program that reads the
# name it was started under picks its behaviour from it.
function(zant_program name)
  cmake_parse_arguments(ARG "NO_INSTALL" "CORE" "LINK;ALIASES" ${ARGN})
  add_executable(${name} ${ZANT_EMPTY_SOURCE})
  _zant_real_libraries(${ARG_CORE} real)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_CORE}>" ${real} ${ARG_LINK})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  foreach(alias IN LISTS ARG_ALIASES)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${name} $<TARGET_FILE_DIR:${name}>/${alias}
      VERBATIM)
    if(NOT ARG_NO_INSTALL)
      # The link made by the build is installed as a link, so the install manifest lists it.
      install(FILES $<TARGET_FILE_DIR:${name}>/${alias} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endfunction()

# zant_tests(<target> SOURCES ... [CORE core] [LINK fakes and others...] [ENVIRONMENT k=v...]
#            [THREAD_TESTS gtest-filter])
# Every test case runs in its own process, so process-wide library state never leaks; each process
# has a home and a prefix of its own (testing/src/test_main.cpp).
#
# Thread tests run again under ThreadSanitizer (ZANT_TSAN). A thread test is one whose suite or
# test name holds "Thread" (the rule ZANT_THREAD_TEST_RULE, a gtest filter); THREAD_TESTS adds
# further names for a component whose thread tests are named otherwise. In the ThreadSanitizer
# build only the thread tests are registered, labelled "threads", and the target
# zant_thread_tests builds just the programs that hold them.
set(ZANT_THREAD_TEST_RULE "*Thread*")
function(zant_tests name)
  if(NOT ZANT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORE;THREAD_TESTS" "SOURCES;LINK;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_CORE} ${ARG_LINK} zant_testing zant_test_main GTest::gmock)
  set(props TIMEOUT 120)
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  set(only)
  if(ZANT_TSAN)
    _zant_has_thread_tests(has "${ARG_THREAD_TESTS}" ${ARG_SOURCES})
    if(NOT has)
      return()
    endif()
    set_property(GLOBAL APPEND PROPERTY ZANT_THREAD_TEST_PROGRAMS ${name})
    set(filter "${ZANT_THREAD_TEST_RULE}")
    if(ARG_THREAD_TESTS)
      string(APPEND filter ":${ARG_THREAD_TESTS}")
    endif()
    set(only TEST_FILTER "${filter}")
    list(APPEND props LABELS threads)
  endif()
  # Test names carry their executable, so `ctest -R <name>` picks one component.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    ${only}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# Whether a test program holds thread tests: a component named some (THREAD_TESTS), or a test
# in its sources is named by the rule.
function(_zant_has_thread_tests out extra)
  set(${out} FALSE PARENT_SCOPE)
  if(extra)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    if(NOT EXISTS "${source}")
      continue()
    endif()
    file(STRINGS "${source}" hits REGEX "TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]*Thread[A-Za-z0-9_]*[ \t]*,|TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*[A-Za-z0-9_]*Thread")
    if(hits)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# At the end of the top folder, when every component has declared its tests.
function(_zant_thread_tests_target)
  get_property(programs GLOBAL PROPERTY ZANT_THREAD_TEST_PROGRAMS)
  add_custom_target(zant_thread_tests)
  if(programs)
    add_dependencies(zant_thread_tests ${programs})
  endif()
endfunction()
cmake_language(DEFER CALL _zant_thread_tests_target)
