# Shared settings for every target of the project.

if(TAVRIN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVRIN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(TAVRIN_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer in every library; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT TAVRIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVRIN_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()

function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  # GCC 12 at -O2 and above warns -Wrestrict inside libstdc++'s own
  # operator+(const char*, std::string&&), for any "literal" + temporary string (a regression
  # of GCC 12, gone in GCC 13); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# tavrin_library(NAME SOURCES ... [DEPS ...]) -> static library tavrin_NAME, alias tavrin::NAME.
# The repository root is the include root: "engine/pinyin_engine.h".
function(tavrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(tavrin_${name} STATIC ${ARG_SOURCES})
  add_library(tavrin::${name} ALIAS tavrin_${name})
  target_include_directories(tavrin_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tavrin_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavrin_warnings(tavrin_${name})
endfunction()

# tavrin_test(NAME SOURCES ... DEPS ... [LABELS ...]) -> one GoogleTest binary, discovered by CTest.
function(tavrin_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TAVRIN_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    TAVRIN_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TAVRIN_BUILD_DATA_DIR="${TAVRIN_BUILD_DATA_DIR}")
  tavrin_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  # Labels are set once CTest has discovered the tests: handed to gtest_discover_tests as a
  # property, a list of several labels keeps only its first.
  if(ARG_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file} "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tavrin_benchmark(NAME SOURCES ... DEPS ...) -> a Google Benchmark binary, never part of CTest.
function(tavrin_benchmark name)
  if(NOT TAVRIN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE TAVRIN_BUILD_DATA_DIR="${TAVRIN_BUILD_DATA_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
