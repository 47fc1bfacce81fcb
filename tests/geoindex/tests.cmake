# The postal-code index: dump lines, drop and merge rules, containers, the file, the search. Plain
# GoogleTest programs: the index links no Qt.
find_package(ZLIB REQUIRED)
function(marlet_add_geoindex_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE marlet_geoindex_build ZLIB::ZLIB PkgConfig::LIBZIP GTest::gtest_main marlet_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/geoindex)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS geoindex)
endfunction()

marlet_add_geoindex_test(geoindex_dump_test geoindex/dump_test.cpp)
marlet_add_geoindex_test(geoindex_index_test geoindex/index_test.cpp)
marlet_add_geoindex_test(geoindex_area_test geoindex/area_test.cpp)
marlet_add_geoindex_test(geoindex_credits_test geoindex/credits_test.cpp)
target_link_libraries(geoindex_credits_test PRIVATE marlet_geoservice)
marlet_add_geoindex_test(geoindex_index_tool_test geoindex/index_tool_test.cpp)
target_compile_definitions(geoindex_index_tool_test PRIVATE MARLET_INDEX_TOOL="$<TARGET_FILE:marlet-geocoder-index>")
add_dependencies(geoindex_index_tool_test marlet-geocoder-index)

# The full dump's accuracy table, labelled so it can be run on its own: ctest -L accuracy
marlet_add_geoindex_test(geoindex_accuracy_test geoindex/accuracy_test.cpp)
target_compile_definitions(geoindex_accuracy_test PRIVATE MARLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
set_tests_properties(geoindex_accuracy_test PROPERTIES LABELS "geoindex;accuracy")

# scripts/geodata.sh with the index tool of this tree, dumps of its own and a loopback server.
add_test(NAME geoindex_geodata_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/geoindex/geodata_test.sh
    $<TARGET_FILE:marlet-geocoder-index> ${PROJECT_SOURCE_DIR}/scripts/geodata.sh)
set_tests_properties(geoindex_geodata_test PROPERTIES LABELS geoindex)
