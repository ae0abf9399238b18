# The local store: one whole rewrite of a 5 MB store, and what a large write costs its caller.
add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp)
target_link_libraries(bench_store PRIVATE brindlekeep_app benchmark::benchmark)
