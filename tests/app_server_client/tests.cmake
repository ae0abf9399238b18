bk_add_test(server_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_client_test.cpp
    LIBS brindlekeep_app bk_https_test_server)
