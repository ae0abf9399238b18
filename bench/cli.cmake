# brindlekeep-cli benchmark: a 1,000-entry vault made through the app's operations, and a script
# that times whole CLI processes side by side with their peers (bench/cli_compare.sh).
add_executable(bench_cli_make_vault ${CMAKE_CURRENT_LIST_DIR}/cli_make_vault.cpp)
target_link_libraries(bench_cli_make_vault PRIVATE brindlekeep_app)
