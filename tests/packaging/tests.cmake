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

# make run's script: windows sharing the service, a port held by another program, a service of
# one's own (the real service on a port of the test's, stand-in windows).
add_test(NAME packaging_run_script
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/run_test.sh ${PROJECT_SOURCE_DIR}/scripts/run.sh
                 $<TARGET_FILE:marlet-geocoder> ${CMAKE_CURRENT_BINARY_DIR}/geoservice/small.idx)
set_tests_properties(packaging_run_script PROPERTIES LABELS install TIMEOUT 120)
