# Benchmarks and helpers of the desktop interface (only when it is built).
if(TARGET brindlekeep_gui)
    # Keystrokes in the search input of a large vault, on the real database screen (offscreen).
    add_executable(bk_gui_search_bench ${CMAKE_CURRENT_LIST_DIR}/gui_search_bench.cpp)
    target_link_libraries(bk_gui_search_bench PRIVATE brindlekeep_gui Qt6::Test)

    # Fills a vault on the configured server (screenshots, demos).
    add_executable(bk_seed_vault ${CMAKE_CURRENT_LIST_DIR}/gui_seed_vault.cpp)
    target_link_libraries(bk_seed_vault PRIVATE brindlekeep_app)

    # Start-up time and idle memory of desktop programs under one X server.
    find_package(X11)
    if(X11_FOUND)
        add_executable(bk_gui_start_bench ${CMAKE_CURRENT_LIST_DIR}/gui_start_bench.cpp)
        target_link_libraries(bk_gui_start_bench PRIVATE X11::X11)
    endif()
endif()
