bk_add_test(gui_entry_test GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/entry_view_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/change_passphrase_test.cpp ${CMAKE_CURRENT_LIST_DIR}/entry_parts_test.cpp
    LIBS brindlekeep_gui bk_https_test_server)

# Not a test: renders the entry view and the passphrase form for docs/screenshots
# (scripts/screenshots-entry runs it).
add_executable(entry_screenshots ${CMAKE_CURRENT_LIST_DIR}/entry_screenshots.cpp)
target_link_libraries(entry_screenshots PRIVATE brindlekeep_gui bk_https_test_server Qt6::Test)
