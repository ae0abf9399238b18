bk_add_test(model_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/time_text_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/database_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/search_test.cpp
    LIBS brindlekeep_core)
