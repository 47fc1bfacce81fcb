# The thread-sanitizer build checks its own set-up: the hand-off between workers and the UI thread
# reports nothing, and a planted race is still reported under the same options and suppressions.
if(MARLET_SANITIZE STREQUAL "thread")
  add_executable(handoff_race sanitizers/handoff_race.cpp)
  target_link_libraries(handoff_race PRIVATE marlet_core marlet_config_loopback marlet_warnings)
  add_test(NAME tsan_handoff_clean COMMAND handoff_race clean)
  add_test(NAME tsan_planted_race
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/expect_race.sh $<TARGET_FILE:handoff_race>)
  set_tests_properties(tsan_handoff_clean tsan_planted_race PROPERTIES LABELS threads TIMEOUT 120)
endif()
