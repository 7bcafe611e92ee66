# Lighting, shadows and post-process: settings records and their combining,
# lights with their resources, probes and messages, and the lighting stages.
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
  ${CMAKE_CURRENT_LIST_DIR}/finalshadingpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightmessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightprobeset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightvolumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowmapmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowviews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fittedcascades.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowrender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowmask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environmentlights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deferredshading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posteffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloomeffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambientocclusion.cpp)

file(GLOB ZEV_LIGHTING_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/lighting/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_LIGHTING_TESTS})

# Light shafts, compiled on their own: the unity batches of the folder stay
# as they were.
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/lightshafts.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lightshafts.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The screen effects of the post-process chain, compiled on their own.
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/screeneffects.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/screeneffects.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
