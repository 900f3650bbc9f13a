# The Windows client (preset windows-gui, static Qt from scripts/build-qt-windows.sh): the GUI
# executable with its icon, manifest and version, quorvctl beside it, and their tests under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvWindowsResources.cmake)

# A GUI-subsystem program: no console of its own (it borrows its parent's, see host/main.cpp).
set_target_properties(quorv_vasko PROPERTIES WIN32_EXECUTABLE TRUE)
quorv_add_windows_resources(quorv_vasko "Quorvdesk" asInvoker)
# The static QML plugins of the imports the scenes use (QtQuick, Controls with the Basic style,
# Layouts, Shapes) are linked in; there is no QML folder beside the executable. The scan starts
# in the scenes' library (app/ui and its qml/), whose users get the plugins with it.
qt_import_qml_plugins(quorv_app_ui)
qt_add_resources(quorv_vasko quorv_controls_style PREFIX "/"
    BASE ${PROJECT_SOURCE_DIR}/host/resources
    FILES ${PROJECT_SOURCE_DIR}/host/resources/qtquickcontrols2.conf)

quorv_add_windows_resources(quorvctl "Quorvdesk command-line client" asInvoker)

option(QUORV_WINDOWS_CLIENT_TESTS "Test the Windows client under Wine with Xvfb" ON)
if(QUORV_WINDOWS_CLIENT_TESTS)
    enable_testing()
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows_gui ${PROJECT_BINARY_DIR}/tests/windows_gui)
endif()
