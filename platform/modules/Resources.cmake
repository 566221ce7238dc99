# qvr_resources(<target> <script>)
# Compiles the resource script (format: ResourceTable.h) into a generated
# source of <target>, so the module carries its string table and binary
# resources. Files the script names are dependencies of the build.
function(qvr_resources target script)
  get_filename_component(script_abs ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_abs} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(STRINGS ${script_abs} lines)
  set(deps ${script_abs})
  foreach(line IN LISTS lines)
    # TYPE NAME "file" lines; FONT 8, "face" of a dialog is none (its
    # second word has a comma).
    if(line MATCHES "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+[^ \t\",]+[ \t]+\"([^\"]+)\"")
      list(APPEND deps ${script_dir}/${CMAKE_MATCH_1})
    elseif(line MATCHES "^[ \t]*#include[ \t]+\"([^\"]+)\"")
      list(APPEND deps ${script_dir}/${CMAKE_MATCH_1})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND qvr_rc ${script_abs} ${out}
    DEPENDS qvr_rc ${deps}
    COMMENT "Compiling resources of ${target}")
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE qvr_modules)
  # A program's table is found by name in the program itself.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=qvr_module_resources)
  endif()
endfunction()
