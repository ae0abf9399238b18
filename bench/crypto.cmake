# Key derivation and container layers: in-process figures with their bzip2 peer rows, and two
# small programs for whole-process timing against the openssl and bzip2 tools.
find_package(BZip2 REQUIRED)
add_executable(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/bench_crypto.cpp)
target_link_libraries(bench_crypto PRIVATE brindlekeep_app BZip2::BZip2 benchmark::benchmark)

# Timed as a whole process: load only the libraries the derivation uses.
add_executable(bench_crypto_scrypt ${CMAKE_CURRENT_LIST_DIR}/bench_crypto_scrypt.cpp)
target_link_libraries(bench_crypto_scrypt PRIVATE brindlekeep_app)
target_link_options(bench_crypto_scrypt PRIVATE -Wl,--as-needed)

add_executable(bench_crypto_pipeline ${CMAKE_CURRENT_LIST_DIR}/bench_crypto_pipeline.cpp)
target_link_libraries(bench_crypto_pipeline PRIVATE brindlekeep_app)
target_link_options(bench_crypto_pipeline PRIVATE -Wl,--as-needed)
