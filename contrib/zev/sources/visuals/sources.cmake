# The visual framework: the base every drawable kind derives from.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/visual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualclass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawhelpers.cpp)

file(GLOB ZEV_VISUALS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/visuals/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_VISUALS_TESTS})
