# The packages a user installs from MATLAB or Octave, built by `make package` (target
# meshreg_packages), not by every build:
#   octave_package   build/meshreg-<version>.tar.gz for `pkg install` (scripts/package-octave)
#   matlab_toolbox   build/matlab-toolbox/, the MATLAB toolbox layout (scripts/package-matlab)
# Both take whole folders (library/, bindings/common/, bindings/mex/, matlab/), so new sources are packaged as well.
file(GLOB_RECURSE MESHREG_PACKAGE_INPUTS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/library/* ${CMAKE_SOURCE_DIR}/bindings/common/* ${CMAKE_SOURCE_DIR}/bindings/mex/* ${CMAKE_SOURCE_DIR}/matlab/*
     ${CMAKE_SOURCE_DIR}/packaging/*)
list(APPEND MESHREG_PACKAGE_INPUTS ${CMAKE_SOURCE_DIR}/VERSION ${CMAKE_SOURCE_DIR}/LICENSE
     ${MESHREG_GENERATED_INCLUDE_DIR}/meshreg/core/version_number.h)

set(MESHREG_OCTAVE_PACKAGE ${CMAKE_BINARY_DIR}/meshreg-${PROJECT_VERSION}.tar.gz)
add_custom_command(OUTPUT ${MESHREG_OCTAVE_PACKAGE}
                   COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-octave ${CMAKE_BINARY_DIR}
                   DEPENDS ${CMAKE_SOURCE_DIR}/scripts/package-octave ${MESHREG_PACKAGE_INPUTS}
                   COMMENT "Octave package meshreg-${PROJECT_VERSION}.tar.gz" VERBATIM)
add_custom_target(octave_package DEPENDS ${MESHREG_OCTAVE_PACKAGE})

set(MESHREG_MATLAB_TOOLBOX_STAMP ${CMAKE_BINARY_DIR}/matlab-toolbox/meshreg/Contents.m)
add_custom_command(OUTPUT ${MESHREG_MATLAB_TOOLBOX_STAMP}
                   COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-matlab ${CMAKE_BINARY_DIR}
                   DEPENDS ${CMAKE_SOURCE_DIR}/scripts/package-matlab ${MESHREG_PACKAGE_INPUTS}
                           ${CMAKE_SOURCE_DIR}/CMakeLists.txt
                   COMMENT "MATLAB toolbox layout matlab-toolbox/" VERBATIM)
add_custom_target(matlab_toolbox DEPENDS ${MESHREG_MATLAB_TOOLBOX_STAMP})

add_custom_target(meshreg_packages DEPENDS octave_package matlab_toolbox)

if(BUILD_TESTING AND REGISTRATION_MEX_HOST STREQUAL "octave")
  # The first test makes both packages (one build at a time in this tree). The Octave package is
  # then installed with pkg into a private prefix, loaded in a fresh octave-cli and run; pkg
  # compiles the whole library with mkoctfile, which takes a few minutes on a busy machine.
  # Without MATLAB, the toolbox layout is checked as far as Octave can: its source/ builds the
  # modules on its own, and its toolbox folder with them is complete.
  add_test(NAME package.build
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target meshreg_packages)
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP meshreg_packages TIMEOUT 300)
  add_test(NAME package.octave_install
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/octave_package_test.sh
                   ${MESHREG_OCTAVE_PACKAGE}
                   ${CMAKE_BINARY_DIR}/package-tests/octave ${PROJECT_VERSION})
  add_test(NAME package.matlab_toolbox
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/matlab_toolbox_test.sh
                   ${CMAKE_BINARY_DIR}/matlab-toolbox
                   ${CMAKE_BINARY_DIR}/package-tests/matlab ${PROJECT_VERSION})
  set_tests_properties(package.octave_install package.matlab_toolbox PROPERTIES
                       FIXTURES_REQUIRED meshreg_packages TIMEOUT 1800)
endif()
