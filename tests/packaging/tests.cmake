# Library search paths of every program the build makes, in the build tree and installed.
set(marlet_runpath_programs marlet-geocoder marlet-geocoder-index)
if(TARGET marlet)
  list(APPEND marlet_runpath_programs marlet)
endif()
add_test(NAME packaging_runpath
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/runpath_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/runpath-stage ${marlet_runpath_programs})
set_tests_properties(packaging_runpath PROPERTIES LABELS install TIMEOUT 120)

# make uninstall takes away what the install put in place, and nothing of anyone else's.
add_test(NAME packaging_uninstall
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/uninstall_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/uninstall-stage)
set_tests_properties(packaging_uninstall PROPERTIES LABELS install TIMEOUT 120)

# Every install from this tree writes its one install manifest: one at a time.
foreach(test install_layout packaging_runpath packaging_uninstall)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK install_manifest)
  endif()
endforeach()
