# The local store: file format, recovery, atomic rewrites, and a writer that is killed mid-rewrite.
add_executable(store_crash_writer ${CMAKE_CURRENT_LIST_DIR}/crash_writer.cpp)
target_link_libraries(store_crash_writer PRIVATE brindlekeep_app)

bk_add_test(store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_store_crash_test.cpp LIBS brindlekeep_app)
add_dependencies(store_test store_crash_writer)
target_compile_definitions(store_test PRIVATE STORE_CRASH_WRITER="$<TARGET_FILE:store_crash_writer>")
