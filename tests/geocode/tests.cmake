marlet_add_test(geocode_request_test geocode/request_test.cpp PURE)
marlet_add_test(geocode_reply_test geocode/reply_test.cpp PURE)
marlet_add_test(geocode_results_test geocode/results_test.cpp PURE)
marlet_add_test(geocode_fetch_test geocode/fetch_test.cpp)
marlet_add_test(geocode_key_test geocode/key_test.cpp)
marlet_add_test(geocode_tls_test geocode/tls_test.cpp)
target_link_libraries(geocode_tls_test PRIVATE marlet_tls_support)
# The lookup alone: its library has no widgets, and the suite builds no controller or window.
add_executable(geocode_lookup_test geocode/lookup_test.cpp)
target_link_libraries(geocode_lookup_test PRIVATE marlet_lookup marlet_config_loopback marlet_test_support
    GTest::gtest_main marlet_warnings)
add_test(NAME geocode_lookup_test COMMAND geocode_lookup_test)
set_tests_properties(geocode_lookup_test PROPERTIES ENVIRONMENT "http_proxy=;HTTP_PROXY=")
