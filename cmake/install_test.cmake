# cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder to be> -DFS_LIBRARY=<0|1> -P install_test.cmake
# Installs the build into PREFIX and runs the installed tools from there.
file(REMOVE_RECURSE ${PREFIX})

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 240)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
foreach(program stream_hook_race race_soak vesk)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "the install has no bin/${program}")
  endif()
endforeach()

run_step("the installed race against the installed vesk"
         ${CMAKE_COMMAND} -E env RACE_VESK_CLI=${PREFIX}/bin/vesk ${PREFIX}/bin/stream_hook_race)

# race_soak picks the installed vesk beside it, not the one of the build it came from.
run_step("a soak of the installed tools" ${PREFIX}/bin/race_soak --runs 20 --jobs 4)
string(FIND "${step_output}" "CLI under test: ${PREFIX}/bin/vesk (sha256 " named)
if(named EQUAL -1)
  message(FATAL_ERROR "the soak did not drive the installed vesk:\n${step_output}")
endif()

if(FS_LIBRARY)
  if(NOT EXISTS ${PREFIX}/lib/stream_hook_race/libperturb_fs.so)
    message(FATAL_ERROR "the install has no lib/stream_hook_race/libperturb_fs.so")
  endif()
  run_step("a soak with the installed fs library"
           ${PREFIX}/bin/race_soak --runs 2 --jobs 2 --perturb fs)
endif()
file(REMOVE_RECURSE ${PREFIX})
