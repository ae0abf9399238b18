# End-to-end tests of brindlekeep-cli: the real binary against a loopback HTTPS server.
bk_add_test(e2e_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_e2e_test.cpp LIBS bk_https_test_server Qt6::Network)
add_dependencies(e2e_cli_test brindlekeep-cli)
target_compile_definitions(e2e_cli_test PRIVATE BK_CLI_BINARY="$<TARGET_FILE:brindlekeep-cli>")
if(TARGET brindlekeep-server)
    add_dependencies(e2e_cli_test brindlekeep-server)
    target_compile_definitions(e2e_cli_test PRIVATE BK_SERVER_BINARY="$<TARGET_FILE:brindlekeep-server>")
endif()
