# The layers as the build keeps them apart (CONTRIBUTING.md, "Layers"). A forbidden include is a
# compile error that names the rule: each folder under layers/ holds headers of the forbidden
# names whose only content is an #error, and comes first on the guarded target's include path.
set(MARLET_LAYER_GUARDS ${CMAKE_CURRENT_LIST_DIR}/layers)

# Pure code: Qt Core, yajl and the standard library; no widget, GUI, curl or socket header.
function(marlet_pure_layer target)
  target_include_directories(${target} BEFORE PRIVATE ${MARLET_LAYER_GUARDS}/pure)
  # Qt's Gui and Widgets folders behind the guard, so that <QWidget> is found and ends at the
  # guard's error rather than at "No such file".
  foreach(module Gui Widgets)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# The platform layer: everything but the controller and the start above it.
function(marlet_platform_layer target)
  target_include_directories(${target} BEFORE PRIVATE ${MARLET_LAYER_GUARDS}/platform)
endfunction()
