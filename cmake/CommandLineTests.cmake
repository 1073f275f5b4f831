# Tests of the meshreg program as users run it: the command line, its outputs, reruns, errors and
# the batch recipes (GNU parallel, Snakemake, Slurm). They share small meshes made once by the
# fixture cli.scans.
add_executable(meshreg_make_scans ${CMAKE_SOURCE_DIR}/tests/cli/make_scans.cpp)
target_link_libraries(meshreg_make_scans PRIVATE registration_exchange)
set_target_properties(meshreg_make_scans PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(MESHREG_TEST_SCANS ${CMAKE_BINARY_DIR}/cli-scans)
add_test(NAME cli.scans
         COMMAND meshreg_make_scans ${CMAKE_SOURCE_DIR}/data/head.off ${MESHREG_TEST_SCANS} 6)
set_tests_properties(cli.scans PROPERTIES FIXTURES_SETUP cli_scans)
