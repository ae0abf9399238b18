bk_add_test(vault_ops_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_ops_test.cpp ${CMAKE_CURRENT_LIST_DIR}/key_cache_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ops_fixture.cpp
    LIBS brindlekeep_app bk_https_test_server PkgConfig::SODIUM ZLIB::ZLIB)
