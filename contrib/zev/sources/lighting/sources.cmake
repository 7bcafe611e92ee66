# Lighting, shadows and post-process: settings records and their combining,
# lights with their resources, probes and messages, shadow maps and views
# (the lighting stages that drive the frame are in frame/).
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cameramatrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderstatetables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderdraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texturesource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsmath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skysettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postprocesssettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postprocessload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postprocessblend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendersettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendersettingsload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendersettingsslots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environmentservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightmessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightprobeset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightvolumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowmapmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowviews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fittedcascades.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stencilmarks.cpp)

file(GLOB ZEV_LIGHTING_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/lighting/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_LIGHTING_TESTS})
