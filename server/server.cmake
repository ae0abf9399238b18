# brindlekeep-server: its own code only; it links none of the app's libraries.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)

file(GLOB BK_SERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM BK_SERVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)

add_library(brindlekeep_server STATIC ${BK_SERVER_SOURCES})
target_include_directories(brindlekeep_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The library was built with OpenSSL, zlib and brotli support; its pkg-config flags carry the
# matching CPPHTTPLIB_* definitions, which must agree with it for the class layouts to match.
target_link_libraries(brindlekeep_server PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3
    PostgreSQL::PostgreSQL Threads::Threads)
set_target_properties(brindlekeep_server PROPERTIES AUTOMOC OFF AUTORCC OFF)

add_executable(brindlekeep-server ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(brindlekeep-server PRIVATE brindlekeep_server)
target_compile_definitions(brindlekeep-server PRIVATE BK_VERSION="${PROJECT_VERSION}")
set_target_properties(brindlekeep-server PROPERTIES AUTOMOC OFF AUTORCC OFF)
install(TARGETS brindlekeep-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
