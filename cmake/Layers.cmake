# The layers as the build keeps them apart (CONTRIBUTING.md, "Layers"). A forbidden include is a
# compile error that names the rule: each folder under layers/ holds headers of the forbidden
# names whose only content is an #error, and comes first on the guarded target's include path.
set(MARLET_LAYER_GUARDS ${CMAKE_CURRENT_LIST_DIR}/layers)

# Pure code: no widget, GUI, curl or socket header. marlet_pure_layer(target [QT]): QT for pure
# code on Qt Core, whose widget includes then end at the guard's error rather than at "No such
# file" (Qt's Gui and Widgets folders come after the guard on its include path).
function(marlet_pure_layer target)
  cmake_parse_arguments(ARG "QT" "" "" ${ARGN})
  target_include_directories(${target} BEFORE PRIVATE ${MARLET_LAYER_GUARDS}/pure)
  if(ARG_QT)
    foreach(module Gui Widgets)
      target_include_directories(${target} SYSTEM PRIVATE
          $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
  endif()
endfunction()

# The platform layer: everything but the controller and the start above it.
function(marlet_platform_layer target)
  target_include_directories(${target} BEFORE PRIVATE ${MARLET_LAYER_GUARDS}/platform)
endfunction()
