# Installing: the program, the desktop entry and the icons, staged in the build tree.
if(MARLET_RSVG_CONVERT)
  set(marlet_install_png 1)
else()
  set(marlet_install_png 0)
endif()
add_test(NAME install_layout
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/install-stage ${marlet_install_png})
set_tests_properties(install_layout PROPERTIES LABELS install TIMEOUT 120)
