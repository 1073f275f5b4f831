# The threading layer behind every parallel pass (library/meshreg/core/worker_pool.cpp): "pool", the
# library's own pool of sleeping workers (the default: no runtime library to agree with inside
# MATLAB or Octave, and idle workers that never spin whatever the environment says), or "openmp"
# and "tbb" (oneTBB, Debian's libtbb-dev), kept to measure the pool against.
set(MESHREG_THREADING pool CACHE STRING "Threading layer: pool, openmp or tbb")
set_property(CACHE MESHREG_THREADING PROPERTY STRINGS pool openmp tbb)
find_package(Threads REQUIRED)
set(MESHREG_THREADING_LINK Threads::Threads)
set(MESHREG_THREADING_DEFINITION "")
if(MESHREG_THREADING STREQUAL "openmp")
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  set(MESHREG_THREADING_LINK OpenMP::OpenMP_CXX)
  set(MESHREG_THREADING_DEFINITION MESHREG_THREADING_OPENMP)
elseif(MESHREG_THREADING STREQUAL "tbb")
  find_package(TBB REQUIRED)
  set(MESHREG_THREADING_LINK TBB::tbb)
  set(MESHREG_THREADING_DEFINITION MESHREG_THREADING_TBB)
elseif(NOT MESHREG_THREADING STREQUAL "pool")
  message(FATAL_ERROR "MESHREG_THREADING must be pool, openmp or tbb; got ${MESHREG_THREADING}")
endif()

# add_registration_stack(NAME <name> [NO_TESTS] [OPTIONS <compile and link flags>...])
#
# Builds <name>_library (the host-free algorithms), <name>_exchange (the run_* functions and the
# argument checks) and <name>_tests (GoogleTest), all with the same extra flags, and registers the
# tests with CTest under the prefix "<name>." (with NO_TESTS only the two libraries). Called once
# plainly and once with the sanitizers, so both builds always compile the same sources.
function(add_registration_stack)
  cmake_parse_arguments(STACK "NO_TESTS" "NAME" "OPTIONS" ${ARGN})
  set(name ${STACK_NAME})

  add_library(${name}_library STATIC ${REGISTRATION_LIBRARY_SOURCES})
  target_include_directories(${name}_library PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/library>)
  target_include_directories(${name}_library PRIVATE $<BUILD_INTERFACE:${MESHREG_GENERATED_INCLUDE_DIR}>)
  target_link_libraries(${name}_library PUBLIC Eigen3::Eigen OpenMeshCore OpenMeshTools nanoflann::nanoflann
                                              ${MESHREG_THREADING_LINK})
  if(MESHREG_THREADING_DEFINITION)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/library/meshreg/core/worker_pool.cpp PROPERTIES
                                COMPILE_DEFINITIONS ${MESHREG_THREADING_DEFINITION})
  endif()
  # Eigen would parallelise its dense products by itself under OpenMP (the openmp layer, or a
  # caller's flags), with blockings that depend on the thread count; every parallel pass of ours
  # goes through core/parallel_chunks.h instead.
  target_compile_definitions(${name}_library PUBLIC EIGEN_DONT_PARALLELIZE)
  target_compile_options(${name}_library PUBLIC ${STACK_OPTIONS})
  target_link_options(${name}_library PUBLIC ${STACK_OPTIONS})

  add_library(${name}_exchange STATIC ${REGISTRATION_EXCHANGE_SOURCES})
  target_include_directories(${name}_exchange PUBLIC ${CMAKE_SOURCE_DIR}/bindings)
  target_link_libraries(${name}_exchange PUBLIC ${name}_library)

  if(STACK_NO_TESTS OR NOT BUILD_TESTING)
    return()
  endif()
  # The hosts' error texts are plain C++ beside each host's files; the tests write them all.
  add_executable(
    ${name}_tests ${REGISTRATION_CPP_TESTS} ${CMAKE_SOURCE_DIR}/bindings/mex/host/mex_error_text.cpp
                  ${CMAKE_SOURCE_DIR}/bindings/python/src/python_error_text.cpp
                  ${CMAKE_SOURCE_DIR}/tools/meshreg/cli_error_text.cpp)
  target_include_directories(
    ${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp ${CMAKE_SOURCE_DIR}/tests/oracles
                          ${CMAKE_SOURCE_DIR}/bindings
                          ${CMAKE_SOURCE_DIR}/bindings/python/src ${CMAKE_SOURCE_DIR}/tools/meshreg)
  target_link_libraries(${name}_tests PRIVATE ${name}_exchange GTest::gtest GTest::gtest_main)
  # A test that hangs fails after five minutes instead of holding up the suite.
  gtest_discover_tests(${name}_tests TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
