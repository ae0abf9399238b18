# brindlekeep-server: driven through the real binary over HTTPS on loopback, on SQLite and on a
# private PostgreSQL cluster; and the server's own units.
add_library(bk_server_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/https_client.cpp ${CMAKE_CURRENT_LIST_DIR}/server_harness.cpp)
target_include_directories(bk_server_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bk_server_test_support PUBLIC GTest::gtest OpenSSL::SSL OpenSSL::Crypto
    PostgreSQL::PostgreSQL SQLite::SQLite3)
target_compile_definitions(bk_server_test_support PUBLIC BK_SERVER_BINARY="$<TARGET_FILE:brindlekeep-server>")
set_target_properties(bk_server_test_support PROPERTIES AUTOMOC OFF)
add_dependencies(bk_server_test_support brindlekeep-server)

bk_add_test(server_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_test.cpp
    LIBS bk_server_test_support)
add_dependencies(server_exchange_test brindlekeep-server)

bk_add_test(server_robustness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/robustness_test.cpp
    LIBS bk_server_test_support)
add_dependencies(server_robustness_test brindlekeep-server)

bk_add_test(server_durability_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/durability_test.cpp
    LIBS bk_server_test_support)
add_dependencies(server_durability_test brindlekeep-server)

bk_add_test(server_units_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_units_test.cpp LIBS brindlekeep_server)
