# Library search paths of every program the build makes, in the build tree and installed.
set(marlet_runpath_programs marlet-geocoder marlet-geocoder-index)
if(TARGET marlet)
  list(APPEND marlet_runpath_programs marlet)
endif()
add_test(NAME packaging_runpath
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/runpath_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/runpath-stage ${marlet_runpath_programs})
set_tests_properties(packaging_runpath PROPERTIES LABELS install TIMEOUT 120)
