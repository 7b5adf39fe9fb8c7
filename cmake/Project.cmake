# Shared helpers of the build.

# Warnings as errors for our own code only.
function(bm_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Werror)
  if(BRINDLEMAR_SANITIZE)
    # The sanitizers' instrumentation makes GCC's flow analysis report uninitialised reads in the
    # standard library's headers that are not there.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(BRINDLEMAR_UNITY)
    # GCC takes a batched source for a header and warns that its coroutine frames use the file's
    # own (anonymous-namespace) types.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# bm_unit_tests builds every test executable that runs without a display (the sanitizer pass
# builds only these and what they run). bm_program_tests builds what needs the program as users
# get it (the GUI suites, the benchmarks, the tests labelled "program" that drive the built
# program) and the program itself; scripts/test builds only that in the plain tree, since every
# unit test runs in the sanitizer pass.
add_custom_target(bm_unit_tests)
add_custom_target(bm_program_tests)
# The headers the build writes, which sources include: the compile database's tree (never built
# otherwise) makes them, so that editors and clang-tidy find them.
add_custom_target(bm_generated_headers)

# A test that runs TARGET's executable, listed once the tree has built TARGET (see bm_test).
# Usage: bm_built_test(NAME name TARGET target COMMAND cmd... [LABELS ...] [PROPERTIES key value...])
function(bm_built_test)
  cmake_parse_arguments(B "" "NAME;TARGET" "COMMAND;LABELS;PROPERTIES" ${ARGN})
  set(command "")
  foreach(arg IN LISTS B_COMMAND)
    string(APPEND command " [==[${arg}]==]")
  endforeach()
  set(properties "")
  foreach(arg IN LISTS B_PROPERTIES)
    string(APPEND properties " [==[${arg}]==]")
  endforeach()
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${B_NAME}_listed.cmake)
  file(GENERATE OUTPUT ${listed} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${B_TARGET}>]==])
  add_test([==[${B_NAME}]==]${command})
  set_tests_properties([==[${B_NAME}]==] PROPERTIES LABELS [==[${B_LABELS}]==]${properties})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${listed})
endfunction()

# One GoogleTest executable per module; every test case becomes its own CTest test, so a failure
# or a hang is reported by the case's name under its own time limit (TIMEOUT). With CASE_TIMEOUT
# the executable runs once as one test (a wrapper dear to start), and scripts/gtest-watch names
# the case that outlives CASE_TIMEOUT; TIMEOUT then bounds the whole executable.
# With MODULE, the executable is one of that module's display-free tests: its cases carry the
# label module=MODULE and bm_module_MODULE builds it (scripts/test --module MODULE).
# Usage: bm_test(NAME name SOURCES ... LIBS ... [MODULE name] [LABELS ...] [WRAPPER cmd...]
#                [PROPERTIES ...] [TIMEOUT s] [CASE_TIMEOUT s])
include(GoogleTest)
function(bm_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;CASE_TIMEOUT;MODULE"
                        "SOURCES;LIBS;LABELS;WRAPPER;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_MODULE AND NOT "gui" IN_LIST T_LABELS)
    list(APPEND T_LABELS module=${T_MODULE})
    if(NOT TARGET bm_module_${T_MODULE})
      add_custom_target(bm_module_${T_MODULE})
    endif()
    add_dependencies(bm_module_${T_MODULE} ${T_NAME})
  endif()
  bm_strict(${T_NAME})
  if(BRINDLEMAR_SANITIZE)
    # The tests' own code is GoogleTest's templates and little work: unoptimised it compiles in
    # about 60 % of the time, while the code under test keeps -O1.
    target_compile_options(${T_NAME} PRIVATE -O0)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    BM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if("gui" IN_LIST T_LABELS)
    add_dependencies(bm_program_tests ${T_NAME})
  else()
    add_dependencies(bm_unit_tests ${T_NAME})
  endif()
  if(T_CASE_TIMEOUT)
    bm_built_test(NAME ${T_NAME} TARGET ${T_NAME} LABELS ${T_LABELS}
                  COMMAND ${PROJECT_SOURCE_DIR}/scripts/gtest-watch ${T_CASE_TIMEOUT} ${T_WRAPPER}
                          $<TARGET_FILE:${T_NAME}>
                  PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
    return()
  endif()
  if(T_WRAPPER)
    # A wrapped test (a user namespace, D-Bus) runs each case in a wrapper of its own; the list of
    # cases is read through it too.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
  endif()
  # The labels are set apart, below: the discovery writes each item of a list as a value of its
  # own, so a second label would be read as a property's name and shift every property after it
  # (a lost RESOURCE_LOCK lets cases that share a file run at once).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  # A tree lists an executable's cases once it has built it, and nothing before: a tree builds
  # only some of its tests (the plain tree the program's, scripts/test --module one module's),
  # and GoogleTest's own stand-in for an executable not built is a test that fails.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(GET includes -1 include_file)
  string(REGEX REPLACE "_include\\.cmake$" "_tests.cmake" tests_file "${include_file}")
  file(WRITE "${include_file}" "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\n"
       "  if(${T_NAME}_TESTS)\n"
       "    set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
       "  endif()\nendif()\n")
endfunction()

# A Google Benchmark executable; it runs in the test pass and prints its figures.
function(bm_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  bm_strict(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  bm_built_test(NAME ${B_NAME} TARGET ${B_NAME} COMMAND $<TARGET_FILE:${B_NAME}> ${B_ARGS}
                LABELS benchmark PROPERTIES TIMEOUT 600)
  add_dependencies(bm_program_tests ${B_NAME})
endfunction()

# A libFuzzer target; in the test pass it runs for a short, fixed time.
function(bm_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  # A finding stops the run (no recovering UBSan), and its trace names the source lines.
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=all -gline-tables-only)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${F_NAME}
           COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=5 -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# In the fuzz build the pure library itself carries the sanitizers and coverage.
function(bm_fuzz_instrument target)
  if(BRINDLEMAR_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-sanitize-recover=all -gline-tables-only)
  endif()
endfunction()
