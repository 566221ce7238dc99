# The modules the system delivers (qvr_shared_library records each one made
# outside platform/, sim/ and tests directories) are written to
# delivered_modules.txt, one file name a line, for the test that checks each
# module's exports against its list; that test is built after them.

get_property(qvr_delivered GLOBAL PROPERTY QVR_DELIVERED_MODULES)
set(qvr_delivered_names "")
foreach(target IN LISTS qvr_delivered)
  string(APPEND qvr_delivered_names "$<TARGET_FILE_NAME:${target}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/delivered_modules.txt CONTENT "${qvr_delivered_names}")
if(TARGET module_exports_tests AND qvr_delivered)
  add_dependencies(module_exports_tests ${qvr_delivered})
endif()
