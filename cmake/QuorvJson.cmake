# quorv_json: nlohmann's JSON headers from the Debian package. For the cross build the package's
# include folder is the host's /usr/include, whose C library headers must not come before the
# cross compiler's own: only the nlohmann folder is offered, through a link.
include_guard(GLOBAL)
find_package(nlohmann_json 3 REQUIRED)
# Found once, in whichever folder comes first; every folder links it.
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES IMPORTED_GLOBAL TRUE)
if(CMAKE_CROSSCOMPILING)
    get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
    list(GET json_include 0 json_include)
    set(json_cross_include ${PROJECT_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${json_cross_include})
    file(CREATE_LINK ${json_include}/nlohmann ${json_cross_include}/nlohmann SYMBOLIC)
    add_library(quorv_json INTERFACE)
    target_include_directories(quorv_json SYSTEM INTERFACE ${json_cross_include})
else()
    add_library(quorv_json ALIAS nlohmann_json::nlohmann_json)
endif()
