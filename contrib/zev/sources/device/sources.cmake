# The graphics device backend: the device object and its state shadow,
# render-state descriptors and their cache, shader constants, state binding,
# buffers, vertex declarations, textures and render targets; the shader
# system: effect sources and description, compilation, shader objects,
# lookup and the cache files.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cachebuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clearpasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debugtext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devicecreation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devicereset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawcommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawlists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawrecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectdescription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectparser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectsources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxbuffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxtexture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/growarray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instancedrawer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphicsdevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphicsservices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materialcommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/occlusion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendertargets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendererjobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderstatecache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderstates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderbinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadercache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadercompile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderdefines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderlookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadermanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderobjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statebinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stateshadow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureformat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uvtransform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vertexdeclaration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewconstants.cpp
)
list(APPEND ZEV_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/binding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/builtinshaders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/constants_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/devicecreation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/devicereset_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/drawcommands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/drawlists_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/drawrecords_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/debugtext_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/effectdescription_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/effectsource_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/instancedrawer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/materialcommands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/occlusion_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/rendererjobs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/renderstate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/rendertargets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/uvtransform_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/resources_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/shadercache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/shaderobjects_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/services_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/shadermanager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/device/stateshadow_test.cpp
)
