# brindlekeep-server's load generator; bench/server-vs-nginx runs it against the server and nginx.
add_executable(brindlekeep_server_load ${CMAKE_CURRENT_LIST_DIR}/server_load.cpp)
target_link_libraries(brindlekeep_server_load PRIVATE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
set_target_properties(brindlekeep_server_load PROPERTIES AUTOMOC OFF AUTORCC OFF)
