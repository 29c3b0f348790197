# The include table: which project folders the code of each folder may include besides its own
# files. Every folder that holds sources has a rule, and a check before each build fails on an
# include the table does not allow, naming the file and line (cmake/check_includes.cmake).
# Includes all start at the project root, so include paths alone cannot stop them.
#
# include_rule(<folder> [USES <folders...>] [TESTS <folders...>] [TEST_FILES <regex>])
# Files matching TEST_FILES (default: *_test.cpp) may also include the TESTS folders.

set(harness_below_driver
    harness/base harness/platform harness/runtime harness/cli harness/terminal harness/records
    harness/report)

function(include_rule folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_FILES" "USES;TESTS")
  set_property(GLOBAL APPEND PROPERTY INCLUDE_RULE_FOLDERS ${folder})
  set_property(GLOBAL PROPERTY INCLUDE_RULE_USES_${folder} ${arg_USES})
  set_property(GLOBAL PROPERTY INCLUDE_RULE_TESTS_${folder} ${arg_TESTS})
  set_property(GLOBAL PROPERTY INCLUDE_RULE_TEST_FILES_${folder} "${arg_TEST_FILES}")
endfunction()

# The harness: one layer a folder, each using only the layers below it.
include_rule(harness          USES harness/driver harness/platform harness/runtime)
include_rule(harness/base     TESTS harness/testing)
include_rule(harness/platform USES harness/base TESTS harness/testing)
include_rule(harness/runtime  USES harness/base harness/platform TESTS harness/testing)
include_rule(harness/cli      USES harness/base harness/platform harness/runtime
                              TESTS harness/testing)
include_rule(harness/terminal USES harness/base harness/platform TESTS harness/testing)
include_rule(harness/records  USES harness/base harness/platform harness/runtime
                              TESTS harness/testing)
include_rule(harness/report   USES harness/base harness/platform harness/runtime harness/cli
                                   harness/terminal harness/records
                              TESTS harness/testing)
include_rule(harness/driver   USES ${harness_below_driver} TESTS harness/testing)
include_rule(harness/testing  USES ${harness_below_driver})

# Child processes, below everything that starts programs.
include_rule(process          USES harness/base harness/platform harness/runtime
                              TESTS process/testing harness/testing)
include_rule(process/testing  USES process harness/base harness/platform harness/runtime)

# The race machinery and the product's one test.
include_rule(race             USES process harness/base harness/platform harness/runtime
                              TESTS race/testing process/testing harness/testing)
include_rule(race/testing     USES race process process/testing harness/base harness/platform
                                   harness/runtime harness/testing)
include_rule(tests            USES race process harness/base harness/platform harness/runtime)

# The perturbations; the preload library lives in the CLI's processes and uses nothing of ours.
# The counters' layout in perturb/preload/delayed_calls.h is the library's and its readers' alike.
include_rule(perturb          USES perturb/preload harness/base harness/platform
                              TESTS perturb/testing process process/testing harness/testing)
include_rule(perturb/preload)
include_rule(perturb/testing  USES perturb/preload)

# The call scheduler of --perturb sched stands alone: its helper runs before the race does.
include_rule(sched            TESTS sched/testing harness/testing)
include_rule(sched/testing    USES sched)

# The soak drives the race executable; it never reaches the reference CLI. Each group uses only
# the groups below it: settings < judging < running < reporting < commands.
include_rule(soak/settings    TESTS soak/testing race/testing process/testing harness/testing)
# The failure locations of the race and a run's schedule are plain data.
include_rule(soak/judging     USES soak/settings race sched
                              TESTS soak/testing race/testing process/testing harness/testing)
include_rule(soak/running     USES soak/judging soak/settings race process perturb sched harness/base
                                   harness/platform
                              TESTS soak/testing race/testing process/testing harness/testing)
include_rule(soak/reporting   USES soak/running soak/judging soak/settings race process perturb
                                   perturb/preload sched harness/base
                              TESTS soak/testing race/testing process/testing harness/testing)
include_rule(soak/commands    USES soak/reporting soak/running soak/judging soak/settings race
                                   process perturb sched harness/base harness/platform
                              TESTS soak/testing race/testing process/testing harness/testing)
include_rule(soak/testing     USES soak/judging process process/testing harness/testing)

# The reference CLI stands for an outside tool and uses nothing of ours; the programs that drive
# it (its tests, benchmark and soak) may use the process code and the test helpers.
include_rule(reference_cli    TESTS reference_cli/testing process process/testing harness/base
                                    harness/platform harness/runtime harness/testing
                              TEST_FILES "(_test\\.cpp|/vesk_bench\\.cpp|/vesk_soak\\.cpp)$")
include_rule(reference_cli/testing USES process process/testing harness/testing)

# Tests of the built executables, fuzzers and benchmarks.
include_rule(selftest         USES ${harness_below_driver} harness/driver
                              TESTS process process/testing harness/testing)
include_rule(fuzz             USES ${harness_below_driver})
include_rule(bench)

# check_includes(<target> [FOLDER <folder>]) checks the includes of the .h and .cpp files of
# <folder> (default: the current source folder) against its rule before <target> builds.
function(check_includes target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "")
  if(NOT arg_FOLDER)
    file(RELATIVE_PATH arg_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  include_check_command(${arg_FOLDER} stamp)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# The command that checks <folder>, once per folder; <out_var> names its stamp.
function(include_check_command folder out_var)
  get_property(folders GLOBAL PROPERTY INCLUDE_RULE_FOLDERS)
  if(NOT folder IN_LIST folders)
    message(FATAL_ERROR "${folder} has no rule in cmake/include_rules.cmake")
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" id)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include_checks)
  set(stamp ${PROJECT_BINARY_DIR}/include_checks/${id}.stamp)
  set(${out_var} ${stamp} PARENT_SCOPE)
  get_property(done GLOBAL PROPERTY INCLUDE_CHECKED_FOLDERS)
  if(folder IN_LIST done)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY INCLUDE_CHECKED_FOLDERS ${folder})
  get_property(uses GLOBAL PROPERTY INCLUDE_RULE_USES_${folder})
  get_property(tests GLOBAL PROPERTY INCLUDE_RULE_TESTS_${folder})
  get_property(test_files GLOBAL PROPERTY INCLUDE_RULE_TEST_FILES_${folder})
  list(JOIN folders "," folders)
  list(JOIN uses "," uses)
  list(JOIN tests "," tests)
  set(dir ${PROJECT_SOURCE_DIR}/${folder})
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DDIR=${dir} -DROOT=${PROJECT_SOURCE_DIR}
            -DFOLDERS=${folders} -DALLOWED=${uses} -DTEST_FILES=${test_files}
            -DTEST_ALLOWED=${tests} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script} ${PROJECT_SOURCE_DIR}/cmake/include_rules.cmake
    COMMENT "Checking the includes of ${folder}"
    VERBATIM)
endfunction()

# Called once all folders are added: checks the folders that no target of this configuration
# checked (the fuzzers and benchmarks when they are not built, the test folders without tests),
# and fails when a folder holding sources has no rule.
function(check_remaining_includes)
  file(GLOB_RECURSE sources RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/*.h ${PROJECT_SOURCE_DIR}/*.cpp)
  get_property(folders GLOBAL PROPERTY INCLUDE_RULE_FOLDERS)
  set(stamps "")
  foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    # Build folders of any preset, and whatever a checkout keeps below a dot folder.
    if(folder MATCHES "^(build|\\.)" OR folder IN_LIST folders)
      continue()
    endif()
    message(FATAL_ERROR "${source}: its folder has no rule in cmake/include_rules.cmake")
  endforeach()
  get_property(done GLOBAL PROPERTY INCLUDE_CHECKED_FOLDERS)
  foreach(folder IN LISTS folders)
    if(NOT folder IN_LIST done)
      include_check_command(${folder} stamp)
      list(APPEND stamps ${stamp})
    endif()
  endforeach()
  if(stamps)
    add_custom_target(remaining_includes ALL DEPENDS ${stamps})
  endif()
endfunction()
