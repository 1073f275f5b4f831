# find_mex_host(octave|matlab) defines the interface target mex_host (include flags of the host's
# own mex.h); add_mex_module(<name> <source>) builds build/mex/<name>.<host extension> and puts
# its help file bindings/mex/<name>/<name>.m beside it.
#
# Octave: flags come from mkoctfile. MATLAB: from FindMatlab (untested here, see README). No host
# header is ever copied into this repository.
function(find_mex_host host)
  add_library(mex_host INTERFACE)
  if(host STREQUAL "octave")
    find_program(MKOCTFILE mkoctfile REQUIRED)
    execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                    OUTPUT_VARIABLE octave_include OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_include_directories(mex_host SYSTEM INTERFACE ${octave_include} ${octave_include}/..)
    set(MEX_SUFFIX ".mex" PARENT_SCOPE)
    find_program(OCTAVE_CLI octave-cli REQUIRED)
  elseif(host STREQUAL "matlab")
    find_package(Matlab REQUIRED COMPONENTS MX_LIBRARY)
    target_include_directories(mex_host SYSTEM INTERFACE ${Matlab_INCLUDE_DIRS})
    # libut, beside libmx, holds utIsInterruptPending, which the modules poll for Ctrl-C.
    get_filename_component(matlab_library_dir ${Matlab_MX_LIBRARY} DIRECTORY)
    find_library(MATLAB_UT_LIBRARY NAMES ut libut HINTS ${matlab_library_dir} REQUIRED)
    target_link_libraries(mex_host INTERFACE ${Matlab_MEX_LIBRARY} ${Matlab_MX_LIBRARY}
                          ${MATLAB_UT_LIBRARY})
    target_compile_definitions(mex_host INTERFACE MATLAB_DEFAULT_RELEASE=R2017b REGISTRATION_HOST_MATLAB)
    set(MEX_SUFFIX ".${Matlab_MEX_EXTENSION}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "REGISTRATION_MEX_HOST must be octave, matlab or none; got '${host}'")
  endif()
endfunction()

function(add_mex_module name source)
  add_library(${name} MODULE ${source})
  target_link_libraries(${name} PRIVATE registration_host)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX "${MEX_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  # The help text, a comment-only <name>.m beside the module: in the same folder the compiled
  # module wins every call, and `help <name>` reads the .m file (MATLAB and Octave alike).
  set(help_file ${CMAKE_SOURCE_DIR}/bindings/mex/${name}/${name}.m)
  if(EXISTS ${help_file})
    configure_file(${help_file} ${CMAKE_BINARY_DIR}/mex/${name}.m COPYONLY)
  endif()
endfunction()
