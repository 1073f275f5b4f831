# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=... -DEXPECTED_VERSION=...
#       -P run_consumer.cmake
# Installs the build BUILD_DIR into WORK_DIR/prefix, builds the consumer project SOURCE_DIR against
# it in WORK_DIR/build and runs it; fails unless it prints "meshreg EXPECTED_VERSION" and exits 0.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Failed (${status}): ${ARGN}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(expected include/meshreg/core/version.h include/meshreg/core/version_number.h
                 include/meshreg/modules/pose_fit/rigid_fitter.h include/meshreg/mesh/mesh_decimation.h
                 include/meshreg/spatial/kd_tree/flat_kd_tree.h
                 lib/libmeshreg.a lib/cmake/meshreg/meshregConfig.cmake
                 lib/cmake/meshreg/meshregConfigVersion.cmake share/doc/meshreg/LICENSE)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "The install lacks ${expected}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/fit_pose)
message(STATUS "${output}")
if(NOT output MATCHES "meshreg ${EXPECTED_VERSION}\n")
  message(FATAL_ERROR "The consumer reported another version than ${EXPECTED_VERSION}:\n${output}")
endif()

# A request for another minor version must be refused by meshregConfigVersion.cmake.
file(WRITE ${WORK_DIR}/too_new/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.18)\nproject(too_new LANGUAGES CXX)\nfind_package(meshreg 99.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/too_new -B ${WORK_DIR}/too_new/build
                        -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "find_package(meshreg 99.0) was accepted by version ${EXPECTED_VERSION}")
endif()
