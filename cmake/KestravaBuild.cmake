# Warnings, sanitizers and the per-program build identity.

add_compile_options(-Wall -Wextra)
if(KESTRAVA_WERROR)
  add_compile_options(-Werror)
endif()

if(KESTRAVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The fuzz build is a tree of its own: everything in it carries the fuzzer's
# coverage hooks and the sanitizers; only the fuzz targets link libFuzzer.
if(KESTRAVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRAVA_FUZZ needs clang (scripts/fuzz.sh sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(KESTRAVA_TEST_HOOKS)
  add_compile_definitions(KESTRAVA_TEST_HOOKS=1)
endif()

# Every program (and every test program) states its name and its source root:
# log lines show source paths relative to that root, and CommonGlobal answers
# with that name.
function(kestrava_program_identity target app_name source_root)
  set(KESTRAVA_IDENTITY_APP_NAME "${app_name}")
  set(KESTRAVA_IDENTITY_SOURCE_ROOT "${source_root}")
  set(KESTRAVA_IDENTITY_VERSION "${PROJECT_VERSION}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_identity.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/program_identity.cpp.in" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# A GoogleTest program registered with CTest. LABELS: quick, sandbox, root.
function(kestrava_add_gtest target)
  cmake_parse_arguments(T "" "APP_NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_APP_NAME)
    set(T_APP_NAME "Kestrava")
  endif()
  kestrava_program_identity(${target} "${T_APP_NAME}" "${PROJECT_SOURCE_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS quick)
  endif()
  gtest_discover_tests(${target} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
