# Hostile servers, full disks, unwritable folders and leaked secrets, seen from the app core, the
# CLI and brindlekeep-server.
bk_add_test(faults_network_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_faults_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../app_ops/ops_fixture.cpp
    LIBS brindlekeep_app bk_https_test_server PkgConfig::SODIUM ZLIB::ZLIB)
target_include_directories(faults_network_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

bk_add_test(faults_storage_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_faults_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../app_ops/ops_fixture.cpp
    LIBS brindlekeep_app bk_https_test_server PkgConfig::SODIUM ZLIB::ZLIB)
target_include_directories(faults_storage_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

if(TARGET brindlekeep-cli AND TARGET brindlekeep-server)
    bk_add_test(faults_secrets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/secrets_test.cpp LIBS brindlekeep_app)
    add_dependencies(faults_secrets_test brindlekeep-cli brindlekeep-server)
    target_compile_definitions(faults_secrets_test PRIVATE BK_CLI_BINARY="$<TARGET_FILE:brindlekeep-cli>"
        BK_SERVER_BINARY="$<TARGET_FILE:brindlekeep-server>")
endif()

# bk_server_test_support comes from tests/server, which is read after this folder.
if(TARGET brindlekeep-server)
    bk_add_test(faults_server_kill_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_kill_test.cpp
        LIBS bk_server_test_support)
    add_dependencies(faults_server_kill_test brindlekeep-server)
endif()
