# One module = one folder = one static library, with its GoogleTest executable
# built from tests/*.cpp. Sources are globbed so that a new file needs no edit
# of a shared list. QT turns on moc for the library and its tests and runs the
# tests on Qt's offscreen platform, so that widget tests need no display.
function(tarnex_module name)
  cmake_parse_arguments(M "QT" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set(test_props TIMEOUT 600)
  if(M_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    list(APPEND test_props ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gtest_main)
    # Tests that need files of their own find them relative to the source tree.
    target_compile_definitions(${name}_tests PRIVATE TARNEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(M_QT)
      set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${test_props})
  endif()
endfunction()
