bk_add_test(crypto_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/cipher_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/random_source_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/container_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/interop_test.cpp
    LIBS brindlekeep_app)
