# The install step: every program and shared library of the build goes into
# one directory, the machine's system directory, as the product's installer
# would put them (./qvr install, or cmake --install <build> --prefix
# <machine>/drive_c/WINDOWS/SYSTEM). Targets of tests/ directories and
# targets with the property QVR_NO_INSTALL (build tools, test helpers) stay
# out. Installed files find each other through their $ORIGIN run path.

function(qvr_install_targets_below dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(skip ${target} QVR_NO_INSTALL)
    if(skip OR NOT (type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY"))
      continue()
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    get_filename_component(name ${sub} NAME)
    if(NOT name STREQUAL "tests")
      qvr_install_targets_below(${sub})
    endif()
  endforeach()
endfunction()

qvr_install_targets_below(${CMAKE_SOURCE_DIR})
