# The CMake package meshreg: `cmake --install` puts the host-free library (static), its headers
# and the exported target meshreg::meshreg under the prefix, so that another project needs only
#
#   find_package(meshreg 0.1 REQUIRED)
#   target_link_libraries(app PRIVATE meshreg::meshreg)
#
# and includes headers with the project and their room:
# #include "meshreg/modules/pose_fit/rigid_fitter.h". Eigen, OpenMesh and
# nanoflann are found again by meshregConfig.cmake (find_dependency), since the headers use them.
#
#   <prefix>/include/meshreg/{core,modules/<module>,spatial,mesh,io,engine}/*.h
#   <prefix>/lib/libmeshreg.a
#   <prefix>/lib/cmake/meshreg/meshreg{Config,ConfigVersion,Targets}.cmake
#   <prefix>/share/doc/meshreg/LICENSE
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MESHREG_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/meshreg)
set(MESHREG_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/meshreg)

# The plain stack's library is the installed one: the same objects the tests exercise.
set_target_properties(registration_library PROPERTIES EXPORT_NAME meshreg OUTPUT_NAME meshreg)
target_compile_features(registration_library PUBLIC cxx_std_17)
install(TARGETS registration_library EXPORT meshregTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Every header of every room, globbed like the sources, so a new room or file is installed too.
file(GLOB_RECURSE MESHREG_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/library
     ${CMAKE_SOURCE_DIR}/library/meshreg/*.h)
foreach(header ${MESHREG_PUBLIC_HEADERS})
  get_filename_component(room ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/library/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${room})
endforeach()
install(FILES ${MESHREG_GENERATED_INCLUDE_DIR}/meshreg/core/version_number.h
        DESTINATION ${MESHREG_INSTALL_INCLUDEDIR}/core)

install(EXPORT meshregTargets NAMESPACE meshreg:: DESTINATION ${MESHREG_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/meshregConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/meshregConfig.cmake
                              INSTALL_DESTINATION ${MESHREG_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface: only the same major.minor is compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/meshregConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/meshregConfig.cmake
              ${CMAKE_BINARY_DIR}/package/meshregConfigVersion.cmake
        DESTINATION ${MESHREG_INSTALL_CMAKEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installs this build into a prefix of its own, then configures, builds and runs the consumer
# project tests/consumer against it with find_package(meshreg).
if(BUILD_TESTING)
  add_test(NAME package.cmake_consumer
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/tests/consumer
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/package-tests/cmake
                   -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DEXPECTED_VERSION=${PROJECT_VERSION}
                   -P ${CMAKE_SOURCE_DIR}/tests/consumer/run_consumer.cmake)
  set_tests_properties(package.cmake_consumer PROPERTIES TIMEOUT 600)
endif()

# The Octave modules and their MATLAB-language functions in one folder,
# <prefix>/share/meshreg/octave with the demo meshes (`make install`; Octave finds them after
# addpath).
if(REGISTRATION_MEX_HOST STREQUAL "octave")
  install(DIRECTORY ${CMAKE_BINARY_DIR}/mex/ ${CMAKE_SOURCE_DIR}/matlab/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/meshreg/octave COMPONENT octave EXCLUDE_FROM_ALL)
  # The demo meshes beside them, where meshreg_data looks.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/meshreg/octave/data
          COMPONENT octave EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.off")
endif()
