# The layer guards hold: a probe set up as each guarded layer is, including what that layer must
# not, fails to build with the guard's message. The probes are built only by these tests.
add_library(layers_pure_probe OBJECT EXCLUDE_FROM_ALL layers/pure_includes_widget.cpp)
target_link_libraries(layers_pure_probe PRIVATE Qt6::Core)
marlet_pure_layer(layers_pure_probe QT)
set_target_properties(layers_pure_probe PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

add_library(layers_platform_probe OBJECT EXCLUDE_FROM_ALL layers/platform_includes_controller.cpp)
target_include_directories(layers_platform_probe PRIVATE ${PROJECT_SOURCE_DIR}/JSON)
target_link_libraries(layers_platform_probe PRIVATE Qt6::Core)
marlet_platform_layer(layers_platform_probe)
set_target_properties(layers_platform_probe PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

add_test(NAME layers_pure_guard COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layers_pure_probe)
set_tests_properties(layers_pure_guard PROPERTIES LABELS layers
    PASS_REGULAR_EXPRESSION "pure code must not include Qt Widgets")
add_test(NAME layers_platform_guard
         COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layers_platform_probe)
set_tests_properties(layers_platform_guard PROPERTIES LABELS layers
    PASS_REGULAR_EXPRESSION "the platform layer must not include the controller")

# The local service's pure libraries are guarded the same way, without Qt: a socket is an error.
add_library(layers_pure_socket_probe OBJECT EXCLUDE_FROM_ALL layers/pure_includes_socket.cpp)
marlet_pure_layer(layers_pure_socket_probe)
set_target_properties(layers_pure_socket_probe PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME layers_pure_socket_guard
         COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layers_pure_socket_probe)
set_tests_properties(layers_pure_socket_guard PROPERTIES LABELS layers
    PASS_REGULAR_EXPRESSION "pure code must not include sockets")
