bk_add_test(legacy_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/brindlekeep_test.cpp
    LIBS brindlekeep_core PkgConfig::SODIUM ZLIB::ZLIB)
