# Every tests/octave/*_test.m is one CTest test: a file of Octave %!test blocks run by
# tests/octave/run_suite.m in a fresh octave-cli against the modules in build/mex. The tests build
# nothing themselves; they call the modules exactly as a user does.
file(GLOB REGISTRATION_OCTAVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/octave/*_test.m)
foreach(suite ${REGISTRATION_OCTAVE_TESTS})
  get_filename_component(suite_name ${suite} NAME_WE)
  add_test(NAME octave.${suite_name}
           COMMAND ${OCTAVE_CLI} --no-gui --norc --no-history --quiet
                   --eval "run_suite('${suite}', '${CMAKE_BINARY_DIR}/mex')"
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/octave)
  set_tests_properties(octave.${suite_name} PROPERTIES TIMEOUT 600)
endforeach()
