# The lighting stages that drive the frame: the deferred shading with its
# light, shadow, environment-light and ambient-occlusion passes, the final
# shading pass, the light shafts and the post-process effects of the chain.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/finalshadingpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowrender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowmask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/environmentlights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deferredshading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posteffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bloomeffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambientocclusion.cpp)

# Light shafts, compiled on their own: the unity batches of the folder stay
# as they were.
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/lightshafts.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lightshafts.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The screen effects of the post-process chain, compiled on their own.
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/screeneffects.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/screeneffects.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
