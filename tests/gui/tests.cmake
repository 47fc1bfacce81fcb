marlet_add_test(gui_lookup_test gui/lookup_test.cpp GUI)

# The application started as the program starts it, driven from inside so a test can quit it.
add_executable(marlet_quit_probe gui/quit_probe.cpp)
target_link_libraries(marlet_quit_probe PRIVATE marlet_core marlet_config_loopback Qt6::Test marlet_warnings)
marlet_add_test(gui_quit_test gui/quit_test.cpp GUI)
target_compile_definitions(gui_quit_test PRIVATE MARLET_QUIT_PROBE="$<TARGET_FILE:marlet_quit_probe>")
add_dependencies(gui_quit_test marlet_quit_probe)

marlet_add_test(gui_about_test gui/about_test.cpp GUI)
target_compile_definitions(gui_about_test PRIVATE MARLET_TEST_VERSION="${PROJECT_VERSION}")
