# The server exchange through a loopback HTTPS server: one fetch and one store per iteration.
add_executable(bench_server_exchange ${CMAKE_CURRENT_LIST_DIR}/bench_server_exchange.cpp)
target_link_libraries(bench_server_exchange PRIVATE brindlekeep_app bk_https_test_server QCoro6::Core benchmark::benchmark)
