# One static library per area folder (core/protocol, core/clock, ...), built
# from every .cpp in that folder, so an area is added by dropping in files.
function(quorvel_add_area target)
  cmake_parse_arguments(AREA "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${AREA_DEPS})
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

# One GoogleTest binary per area test folder, registered as one CTest test.
function(quorvel_add_tests target)
  cmake_parse_arguments(TEST "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a test folder whose first file is still being written
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  if(TEST_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${TEST_LABELS}")
  endif()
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
