# The postal-code index's part of the benchmarks: build, open, search (marlet_bench_geoindex).
add_executable(marlet_bench_geoindex geoindex_main.cpp)
target_link_libraries(marlet_bench_geoindex PRIVATE marlet_geoindex_build marlet_warnings)
target_compile_definitions(marlet_bench_geoindex PRIVATE MARLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MARLET_INDEX_TOOL="$<TARGET_FILE:marlet-geocoder-index>")
add_dependencies(marlet_bench_geoindex marlet-geocoder-index)

# The postal areas' part: build with the four countries' areas, open, accuracy per country, the
# answer's latency (marlet_bench_geoareas).
add_executable(marlet_bench_geoareas geoareas_main.cpp)
target_link_libraries(marlet_bench_geoareas PRIVATE marlet_geoindex_build marlet_warnings)
target_compile_definitions(marlet_bench_geoareas PRIVATE MARLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MARLET_INDEX_TOOL="$<TARGET_FILE:marlet-geocoder-index>")
add_dependencies(marlet_bench_geoareas marlet-geocoder-index)
