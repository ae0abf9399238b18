# Whole vault operations (open from the server, save) with a warm key cache over loopback HTTPS.
add_executable(bench_vault_ops ${CMAKE_CURRENT_LIST_DIR}/bench_vault_ops.cpp)
target_link_libraries(bench_vault_ops PRIVATE brindlekeep_app bk_https_test_server QCoro6::Core benchmark::benchmark)
