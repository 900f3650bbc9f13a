# Windows executables carry the application icon as resource 101, a manifest and a version
# resource: file and product version 1.4.2.1, text form "1.4.2+1".
enable_language(RC)

# execution_level: asInvoker or requireAdministrator.
function(quorv_add_windows_resources target description execution_level)
    set(QUORV_TARGET_NAME ${target})
    set(QUORV_FILE_DESCRIPTION "${description}")
    set(QUORV_EXECUTION_LEVEL ${execution_level})
    set(QUORV_FILE_VERSION_DOTS
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QUORV_BUILD_NUMBER}")
    string(REPLACE "." "," QUORV_FILE_VERSION_COMMAS "${QUORV_FILE_VERSION_DOTS}")
    set(resources ${PROJECT_SOURCE_DIR}/host/resources)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    set(QUORV_ICON_FILE ${resources}/quorv_vasko.ico)
    set(QUORV_MANIFEST_FILE ${out}/${target}.manifest)
    configure_file(${resources}/app.manifest.in ${QUORV_MANIFEST_FILE} @ONLY)
    configure_file(${resources}/version.rc.in ${out}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${out}/${target}.rc)
    # The resource script names the icon and the manifest: a change to either rebuilds it.
    set_property(SOURCE ${out}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${QUORV_ICON_FILE} ${QUORV_MANIFEST_FILE})
endfunction()
