# The bulk lookup: input layouts, the service's answers, the program's files and failures. Plain
# GoogleTest programs on a small index built in the test: the lookup links no Qt.
function(marlet_add_geolookup_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE marlet_geolookup marlet_geoindex_build GTest::gtest_main marlet_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/geolookup ${CMAKE_CURRENT_SOURCE_DIR}/geoindex)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS geolookup)
endfunction()

marlet_add_geolookup_test(geolookup_layout_test geolookup/layout_test.cpp)

# Against the service's router on the same index.
marlet_add_geolookup_test(geolookup_answer_test geolookup/answer_test.cpp)
target_link_libraries(geolookup_answer_test PRIVATE marlet_geoservice PkgConfig::YAJL)

# The program itself, run with standard streams and files of the test's own.
marlet_add_geolookup_test(geolookup_command_test geolookup/command_test.cpp)
target_compile_definitions(geolookup_command_test PRIVATE MARLET_GEOCODER="$<TARGET_FILE:marlet-geocoder>")
add_dependencies(geolookup_command_test marlet-geocoder)

# A million rows through the threads; in the sanitizer runs too (label threads).
marlet_add_geolookup_test(geolookup_million_test geolookup/million_test.cpp)
set_tests_properties(geolookup_million_test PROPERTIES LABELS "geolookup;threads")
