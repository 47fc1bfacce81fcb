# The bulk lookup's part of the benchmarks (bulk_bench.py): random land points, and the floors
# that the command is measured against.
add_executable(marlet_bench_bulk_points bulk_points_main.cpp)
target_link_libraries(marlet_bench_bulk_points PRIVATE marlet_geoindex marlet_warnings)
add_executable(marlet_bench_bulk_floor bulk_floor_main.cpp)
target_link_libraries(marlet_bench_bulk_floor PRIVATE marlet_geolookup marlet_warnings)
set_target_properties(marlet_bench_bulk_points marlet_bench_bulk_floor PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
