# Two CTest tests that look for faults the ordinary tests cannot see:
#   fuzz.smoke                    builds the fuzz targets with clang in a tree of their own
#                                 (scripts/fuzz) and runs each one for a few seconds;
#   memcheck.registration_tests   the plain C++ test binary under valgrind's memcheck, failing on
#                                 any invalid access, use of uninitialised memory or leak.
find_program(REGISTRATION_CLANGXX clang++ REQUIRED)
find_program(REGISTRATION_VALGRIND valgrind REQUIRED)

add_test(NAME fuzz.smoke
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --seconds 5 --build ${CMAKE_BINARY_DIR}/fuzz-smoke)
set_tests_properties(fuzz.smoke PROPERTIES TIMEOUT 1800)

add_test(NAME memcheck.registration_tests
         COMMAND ${REGISTRATION_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
                 --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
                 --suppressions=${CMAKE_SOURCE_DIR}/tests/valgrind.supp
                 $<TARGET_FILE:registration_tests>
                 # Whole registrations repeated on five thread counts check determinism, not
                 # memory, and valgrind runs their threads one at a time; the sanitized build
                 # runs them with its address and undefined-behaviour checks.
                 --gtest_filter=-Registration.GivesTheSameBitsOnEveryThreadCount)
set_tests_properties(memcheck.registration_tests PROPERTIES TIMEOUT 1800)
