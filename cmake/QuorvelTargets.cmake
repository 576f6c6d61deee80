include(GoogleTest)

# Precompiled headers: the heavy library headers every translation unit of a
# layer reads (the JSON library everywhere; Asio above core; GoogleTest in
# tests; Qt's widgets in the window and its tests). One precompiled header per
# group, built once by a small carrier target and reused by every target of
# the group.
set(QUORVEL_PCH_core <string> <vector> <optional> <variant> <map> <functional>
    <nlohmann/json.hpp>)
set(QUORVEL_PCH_other ${QUORVEL_PCH_core} <asio.hpp>)
set(QUORVEL_PCH_tests ${QUORVEL_PCH_other} <gtest/gtest.h> <gmock/gmock.h>)
# The Qt headers most of the window's files include; the model's and the
# presenters' headers they also read need no JSON library or Asio.
set(QUORVEL_PCH_qt <string> <vector> <optional> <variant> <map> <functional> <memory>
    <QWidget> <QLabel> <QBoxLayout> <QPushButton> <QFrame> <QLineEdit> <QComboBox>
    <QPainter> <QPointer> <QMenu> <QApplication>)
set(QUORVEL_PCH_qt_tests ${QUORVEL_PCH_qt} <gtest/gtest.h> <gmock/gmock.h>)

# Groups: core, other (the layers above core), tests, qt (a target that links
# Qt's widgets) and qt_tests (their tests). Qt asks for position-independent
# code and defines its own macros, so its targets get a carrier of their own
# with the same libraries, whose flags are then theirs.
function(quorvel_use_precompiled_headers target layer)
  if(layer MATCHES "^(core|tests|qt|qt_tests)$")
    set(group ${layer})
  else()
    set(group other)
  endif()
  set(carrier quorvel_pch_${group})
  if(NOT TARGET ${carrier})
    # The carrier is made the first time a group asks; its flags are the
    # tree's common flags (and Qt's for the Qt groups), so every target of
    # the group can reuse its header.
    add_library(${carrier} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_carrier.cpp)
    if(group MATCHES "^qt")
      # Qt's targets are seen only in the folders that look for them.
      find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
      target_link_libraries(${carrier} PRIVATE Qt6::Widgets Qt6::Network)
      target_compile_definitions(${carrier} PRIVATE QT_NO_KEYWORDS)
    else()
      target_link_libraries(${carrier} PRIVATE nlohmann_json::nlohmann_json)
    endif()
    if(group MATCHES "tests$")
      target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock)
      target_compile_options(${carrier} PRIVATE ${QUORVEL_TEST_CODE_OPTIONS})
    endif()
    target_precompile_headers(${carrier} PRIVATE ${QUORVEL_PCH_${group}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# One static library per area folder (core/protocol, core/clock, ...), built
# from every .cpp in that folder, so an area is added by dropping in files.
function(quorvel_add_area target)
  cmake_parse_arguments(AREA "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH relative_to_root ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${AREA_DEPS})
    string(REGEX REPLACE "/.*" "" area_layer "${relative_to_root}")
    quorvel_use_precompiled_headers(${target} ${area_layer})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${AREA_DEPS})
  endif()
  # Remember the area under its layer (core, transport, hostkit, ...) so the
  # layer's umbrella target links every area.
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${relative}")
  set_property(GLOBAL APPEND PROPERTY QUORVEL_AREAS_${layer} ${target})
endfunction()

# The umbrella target of a layer: links every area the layer's folders added.
function(quorvel_add_layer target layer)
  get_property(areas GLOBAL PROPERTY QUORVEL_AREAS_${layer})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${areas})
endfunction()

# A test binary's files are compiled a few at a time, each batch as one
# translation unit: what they share (GoogleTest's and the standard library's
# templates, the model's types) is then compiled once per batch instead of
# once per file, which was most of a test file's compile time. Each file's
# own names live in a namespace unique to that file, QUORVEL_TEST_FILE (what
# `namespace {` would be without batches), so two files of a batch never
# clash.
function(quorvel_batch_test_files target)
  if(QUORVEL_BATCH_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QUORVEL_TEST_BATCH_SIZE}
                          UNITY_BUILD_UNIQUE_ID QUORVEL_TEST_FILE)
  else()
    target_compile_definitions(${target} PRIVATE QUORVEL_TEST_FILE=)
  endif()
endfunction()

# One GoogleTest binary per area test folder. Each of its cases is its own
# CTest test (listed when ctest runs, so a sanitizer build is not run at build
# time), so `ctest -j` balances them and a failure names its case.
# (The discovery script flattens list-valued properties, so a test binary
# sets what it needs of its environment itself.)
function(quorvel_add_tests target)
  cmake_parse_arguments(TEST "QT;RUN_SERIAL" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a test folder whose first file is still being written
  endif()
  add_executable(${target} ${sources})
  quorvel_batch_test_files(${target})
  target_compile_options(${target} PRIVATE ${QUORVEL_TEST_CODE_OPTIONS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # QT: the test links Qt's widgets, whose flags are those of the Qt group.
  if(TEST_QT)
    quorvel_use_precompiled_headers(${target} qt_tests)
  else()
    quorvel_use_precompiled_headers(${target} tests)
  endif()
  if(NOT TEST_TIMEOUT)
    set(TEST_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${TEST_TIMEOUT})
  if(TEST_LABELS)
    list(APPEND properties LABELS "${TEST_LABELS}")
  endif()
  # RUN_SERIAL: tests that measure in real time run alone, not beside the rest.
  if(TEST_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${target}." PROPERTIES ${properties})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(quorvel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
