# The desktop application: the screens as a static library (so tests and benchmarks drive the very
# widgets the program shows) and the `brindlekeep` executable on top of it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)

file(GLOB BK_GUI_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/commons/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/login/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/database_loaded/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/view_entry/*.cpp)
# The root window is part of the library so that tests drive the very window the program shows.
list(APPEND BK_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/my_app.cpp ${CMAKE_CURRENT_SOURCE_DIR}/my_app.h)
file(GLOB BK_GUI_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/commons/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/login/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/database_loaded/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/view_entry/*.h)
file(GLOB BK_GUI_RESOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/*.qrc)

# Resources compiled into a static library are dropped by the linker unless something names them;
# as an object library whose objects every consumer links directly, they always register.
add_library(brindlekeep_gui_resources OBJECT ${BK_GUI_RESOURCES})
set_target_properties(brindlekeep_gui_resources PROPERTIES AUTORCC ON)
target_link_libraries(brindlekeep_gui_resources PRIVATE Qt6::Core)

add_library(brindlekeep_gui STATIC ${BK_GUI_SOURCES} ${BK_GUI_HEADERS})
target_link_libraries(brindlekeep_gui PUBLIC brindlekeep_app Qt6::Widgets Qt6::Svg)
target_sources(brindlekeep_gui INTERFACE $<TARGET_OBJECTS:brindlekeep_gui_resources>)
add_dependencies(brindlekeep_gui brindlekeep_gui_resources)

add_executable(brindlekeep ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(brindlekeep PRIVATE brindlekeep_gui)

# A desktop program installs like one: the binary, its menu entry and its icon in the XDG places.
install(TARGETS brindlekeep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brindlekeep.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/brindlekeep.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
include(${PROJECT_SOURCE_DIR}/packaging/cpack.cmake)
