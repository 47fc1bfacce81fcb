# The local geocoding service: its pure parts, its protocol against the running program, a real
# client (geopy), and the real window against it (run on a display by scripts/on-display.sh).
function(marlet_add_geoservice_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE marlet_geoservice GTest::gtest_main marlet_warnings)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS geoservice)
endfunction()

marlet_add_geoservice_test(geoservice_request_test geoservice/request_test.cpp)

# Replies are read back by the program's own reply walk: in the window's build only.
if(MARLET_BUILD_APP)
  marlet_add_test(geoservice_reply_test geoservice/reply_test.cpp PURE LABELS geoservice)
  target_link_libraries(geoservice_reply_test PRIVATE marlet_geoservice)
endif()

# A small index of our own, from a small dump in the GeoNames layout.
set(geoservice_index ${CMAKE_CURRENT_BINARY_DIR}/geoservice/small.idx)
add_custom_command(OUTPUT ${geoservice_index}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/geoservice
    COMMAND marlet-geocoder-index -q ${CMAKE_CURRENT_SOURCE_DIR}/geoservice/data/small.txt -o ${geoservice_index}
    DEPENDS marlet-geocoder-index ${CMAKE_CURRENT_SOURCE_DIR}/geoservice/data/small.txt
    COMMENT "Building the small postal-code index for the service tests")
add_custom_target(geoservice_test_index ALL DEPENDS ${geoservice_index})

marlet_add_geoservice_test(geoservice_protocol_test geoservice/protocol_test.cpp)
target_compile_definitions(geoservice_protocol_test PRIVATE
    MARLET_GEOCODER="$<TARGET_FILE:marlet-geocoder>" MARLET_GEOSERVICE_INDEX="${geoservice_index}"
    MARLET_GEOCODER_INDEX_TOOL="$<TARGET_FILE:marlet-geocoder-index>")
add_dependencies(geoservice_protocol_test marlet-geocoder marlet-geocoder-index geoservice_test_index)
# The service's threads meet in the server layer: run under ThreadSanitizer too (label threads).
set_tests_properties(geoservice_protocol_test PROPERTIES LABELS "geoservice;threads")

add_test(NAME geoservice_geopy_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/geoservice/geopy_test.py
                 $<TARGET_FILE:marlet-geocoder> ${geoservice_index})
set_tests_properties(geoservice_geopy_test PROPERTIES LABELS geoservice TIMEOUT 120)

# geopy against area replies, from the service's routing and HTTP layer with answers made by hand.
add_executable(geoservice_area_reply_server geoservice/area_reply_server.cpp)
target_link_libraries(geoservice_area_reply_server PRIVATE marlet_geoserver marlet_warnings)
set_target_properties(geoservice_area_reply_server PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME geoservice_geopy_area_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/geoservice/geopy_area_test.py
                 $<TARGET_FILE:geoservice_area_reply_server>)
set_tests_properties(geoservice_geopy_area_test PROPERTIES LABELS geoservice TIMEOUT 120)

if(MARLET_BUILD_APP)
  # The real program built against the service on a fixed loopback port, for the window test. The
  # port is fixed per build tree (a hash of its path, below the kernel's ephemeral ports), so two
  # trees on one machine can run the test at the same time.
  string(MD5 geoservice_tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${geoservice_tree_hash}" 0 4 geoservice_tree_hash)
  math(EXPR geoservice_window_port "21000 + 0x${geoservice_tree_hash} % 6000")
  set(MARLET_GEOSERVICE_WINDOW_PORT ${geoservice_window_port} CACHE STRING
      "Loopback port of the service in the window test")
  add_library(marlet_config_geoservice OBJECT ${PROJECT_SOURCE_DIR}/JSON/platform/BuildConfig.cpp)
  target_include_directories(marlet_config_geoservice PRIVATE ${PROJECT_SOURCE_DIR}/JSON)
  target_compile_definitions(marlet_config_geoservice PRIVATE
      MARLET_GEOCODER_URL="http://127.0.0.1:${MARLET_GEOSERVICE_WINDOW_PORT}")
  target_link_libraries(marlet_config_geoservice PRIVATE Qt6::Core)
  add_executable(marlet_geoservice_loopback ${PROJECT_SOURCE_DIR}/JSON/main.cpp)
  target_link_libraries(marlet_geoservice_loopback PRIVATE marlet_core marlet_config_geoservice)
  add_dependencies(marlet_geoservice_loopback marlet-geocoder geoservice_test_index)
endif()
