# The version number, read from the file VERSION by the top-level CMakeLists.txt before project(),
# compiled into the library through the generated header meshreg/core/version_number.h. The header lands
# in the build tree (generated/meshreg/core/, a private include directory of the library), never in the
# source tree; only meshreg/core/version.cpp includes it,
# and it is installed with the other headers for consumers who want the number at compile time.
set(MESHREG_VERSION ${PROJECT_VERSION})
set(MESHREG_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(MESHREG_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(MESHREG_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(MESHREG_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/library/meshreg/core/version_number.h.in
               ${MESHREG_GENERATED_INCLUDE_DIR}/meshreg/core/version_number.h @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
