# Tests of the meshreg program as users run it: the command line, its outputs, reruns, errors and
# the batch recipes (GNU parallel, Snakemake, Slurm). They share small meshes made once by the
# fixture cli.scans.
add_executable(meshreg_make_scans ${CMAKE_SOURCE_DIR}/tests/cli/make_scans.cpp)
target_link_libraries(meshreg_make_scans PRIVATE registration_library)
set_target_properties(meshreg_make_scans PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(MESHREG_TEST_SCANS ${CMAKE_BINARY_DIR}/cli-scans)
add_test(NAME cli.scans
         COMMAND meshreg_make_scans ${CMAKE_SOURCE_DIR}/data/head.off ${MESHREG_TEST_SCANS} 6)
set_tests_properties(cli.scans PROPERTIES FIXTURES_SETUP cli_scans)

# Debian's interpreter: the tests use nothing beyond the standard library.
find_program(MESHREG_TEST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MESHREG_TEST_PYTHON)
  find_program(MESHREG_TEST_PYTHON python3 REQUIRED)
endif()

add_test(NAME cli.meshreg
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/cli/meshreg_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(cli.meshreg PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 1200)
add_test(NAME cli.batch_truth
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/cli/batch_truth_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(cli.batch_truth PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 900)
add_test(NAME cli.registration_failed
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/cli/registration_failed_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(cli.registration_failed PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 600)
add_test(NAME cli.register_output
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/cli/register_output_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(cli.register_output PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 600)
add_test(NAME cli.threads
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/cli/threads_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(cli.threads PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 300)

# The recipes: GNU parallel, Snakemake and the Slurm array script run directly; then the Slurm
# recipe against a private single-node Slurm the test starts itself (skipped, status 77, only
# where Slurm cannot run: not root, daemons missing).
add_test(NAME cli.recipes
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/recipes_test.sh $<TARGET_FILE:meshreg>
                 ${MESHREG_TEST_SCANS} ${CMAKE_SOURCE_DIR}/tools/recipes)
add_test(NAME cli.slurm
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cli/slurm_test.sh $<TARGET_FILE:meshreg>
                 ${MESHREG_TEST_SCANS} ${CMAKE_SOURCE_DIR}/tools/recipes)
set_tests_properties(cli.recipes cli.slurm PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 600)
set_tests_properties(cli.slurm PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The HTML reports in Debian's headless Chromium (driven through chromedriver).
add_test(NAME browser.report
         COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/browser/report_test.py
                 $<TARGET_FILE:meshreg> ${MESHREG_TEST_SCANS})
set_tests_properties(browser.report PROPERTIES FIXTURES_REQUIRED cli_scans TIMEOUT 900)

# Every command and code block of the README and of docs/ runs, as a reader pastes it.
file(GLOB MESHREG_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(page ${MESHREG_DOC_PAGES})
  get_filename_component(page_name ${page} NAME_WE)
  add_test(NAME docs.${page_name}
           COMMAND ${MESHREG_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/docs/run_blocks.py ${page}
                   ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(docs.${page_name} PROPERTIES TIMEOUT 1200)
endforeach()
