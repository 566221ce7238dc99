# qvr_resources(<target> <script> [PICTURES <set>...])
# Compiles the resource script (format: ResourceTable.h) into a generated
# source of <target>, so the module carries its string table and binary
# resources. Files the script names are dependencies of the build. A file
# that is not beside the script is taken from the folders into which the
# build draws the picture sets named (tools/pictures: qvrpictures SET FOLDER).
function(qvr_resources target script)
  cmake_parse_arguments(A "" "" "PICTURES" ${ARGN})
  get_filename_component(script_abs ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_abs} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(STRINGS ${script_abs} lines)
  set(deps ${script_abs})
  foreach(line IN LISTS lines)
    # TYPE NAME "file" lines; FONT 8, "face" of a dialog is none (its
    # second word has a comma).
    if(line MATCHES "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+[^ \t\",]+[ \t]+\"([^\"]+)\"")
      if(EXISTS ${script_dir}/${CMAKE_MATCH_1} OR NOT A_PICTURES)
        list(APPEND deps ${script_dir}/${CMAKE_MATCH_1})
      endif()
    elseif(line MATCHES "^[ \t]*#include[ \t]+\"([^\"]+)\"")
      list(APPEND deps ${script_dir}/${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(folders)
  foreach(set IN LISTS A_PICTURES)
    qvr_picture_set(${set} folder stamp)
    list(APPEND folders ${folder})
    list(APPEND deps ${stamp} qvr_pictures_${set})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND qvr_rc ${script_abs} ${out} ${folders}
    DEPENDS qvr_rc ${deps}
    COMMENT "Compiling resources of ${target}")
  target_sources(${target} PRIVATE ${out})
  # Every module's table has the one name the loader looks for in each
  # module; the address sanitizer would take a program's and a library's for
  # one global defined twice. A table is plain data: it needs no checks.
  if(QVR_SANITIZE)
    set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -fno-sanitize=address)
  endif()
  target_link_libraries(${target} PRIVATE qvr_modules)
  # A program's table is found by name in the program itself.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=qvr_module_resources)
  endif()
endfunction()

# qvr_picture_set(<set> <folder var> <stamp var>)
# The folder the build draws a picture set into, and the file that marks it
# drawn; the first call makes the rule (target qvr_pictures_<set>).
function(qvr_picture_set set folder_var stamp_var)
  set(folder ${CMAKE_BINARY_DIR}/pictures/${set})
  set(stamp ${folder}/.drawn)
  get_property(known GLOBAL PROPERTY QVR_PICTURE_SETS)
  if(NOT set IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY QVR_PICTURE_SETS ${set})
    add_custom_command(OUTPUT ${stamp}
      COMMAND qvrpictures ${set} ${folder}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS qvrpictures
      COMMENT "Drawing the pictures of ${set}")
    add_custom_target(qvr_pictures_${set} DEPENDS ${stamp})
  endif()
  set(${folder_var} ${folder} PARENT_SCOPE)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
