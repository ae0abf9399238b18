bk_add_test(gui_shell_test GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/commons_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_screen_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/database_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell_fixture.cpp
    LIBS brindlekeep_gui bk_https_test_server)
# The start-up test runs the program itself.
add_dependencies(gui_shell_test brindlekeep)
