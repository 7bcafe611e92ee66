# The graphics device backend: the device object and its state shadow,
# render-state descriptors and their cache, shader constants, state binding,
# buffers, vertex declarations, textures and render targets.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxbuffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxtexture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphicsdevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderstatecache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderstates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderbinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statebinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stateshadow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureformat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vertexdeclaration.cpp
)
list(APPEND ZEV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/binding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/constants_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/renderstate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/resources_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/stateshadow_test.cpp
)
