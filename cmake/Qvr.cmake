# Helpers shared by every directory.

# qvr_shared_library(<target> <output name> SOURCES ... [LIBS ...])
# Builds <output name>.so (no "lib" prefix), the form the module loader maps
# Windows library names to.
#
# EXPORT_MAP names a linker version script listing the module's exports, as
# a library of the original system exported only its entry points. Without
# one every symbol is visible, and libraries loaded with a module can bind
# their inline functions to the module's copies, which keeps the module
# mapped after its last FreeLibrary.
function(qvr_shared_library target output)
  cmake_parse_arguments(A "" "EXPORT_MAP" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output} SUFFIX ".so")
  # Unique symbols would keep a library mapped after its last FreeLibrary, so
  # its detach hook would not run and a new load would not attach it again.
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  if(A_LIBS)
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  endif()
  if(A_EXPORT_MAP)
    target_link_options(${target} PRIVATE -Wl,--version-script=${A_EXPORT_MAP})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${A_EXPORT_MAP})
  endif()
  # A module of the system itself (not the platform, the simulated printer
  # or a test's helper): its exports are checked (cmake/QvrModuleExports.cmake).
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT dir MATCHES "^(platform|sim)(/|$)" AND NOT dir MATCHES "(^|/)tests(/|$)")
    set_property(GLOBAL APPEND PROPERTY QVR_DELIVERED_MODULES ${target})
  endif()
endfunction()

# qvr_test(<target> SOURCES ... [LIBS ...])
# A GoogleTest binary; every test case runs in its own process, so each gets
# its own machine and tests run in parallel (run whole, the binary starts a
# process per test itself: platform/testing/TestMain.cpp).
function(qvr_test target)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} qvr_testing qvr_test_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

# qvr_benchmark(<target> SOURCES ... [LIBS ...])
# Google Benchmark binaries are built but never run by ctest.
function(qvr_benchmark target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${target} PROPERTIES QVR_NO_INSTALL ON)
endfunction()
