# The renderer core: the renderer object and its start-up, the frame
# hand-over and render thread, pass states, the geometry pool, shader keys,
# viewports, support operations and the visual manager; display targets and
# resize, internal resources, index streams, vertex formats, the render-target
# pool, display modes and the environment cube pool.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/displaymodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/displaytargets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envlightcubepool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometrypool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometryload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexstreams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instancer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internalresources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matrixhelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palettestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer2d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skinneddraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendererservices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendererservicesvisuals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendertargetmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screentext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screentextservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textoverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/touchpointoverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shaderkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supportops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vertexformat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/videomanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualmanager.cpp)

# The frame pipeline: frames and views, the render passes, screen quads,
# the multisample resolve, the light-data texture, texture copies and
# capture, the post-process chain and the lighting code's interface.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/framepipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frameview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightdatatexture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightingstages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightstencil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlestages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msaaresolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postprocesschain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderpasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenquads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smogpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureprojectionpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texturecopies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transparencypass.cpp)

# View owners, the visibility manager with its scenes, cells and cull, the
# occluders and the render lists.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cellvolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/occluders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderlists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewcull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewowner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibilitycell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gridcell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/treecell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipnarrowing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proximitystreaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibilitymanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visibilityscene.cpp)

# The vector-animation player's host: its vertex pools and the host
# renderer with the movie pass.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plyxhostrenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/movieprojector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plyxvertexpool.cpp)

file(GLOB ZEV_CORE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/core/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_CORE_TESTS})
# Its draw records come from the device's header, whose DrawRange is not
# the index streams' one: compiled on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../../tests/core/renderpasses_test.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Compiled on its own: the unity batches of the folder stay as they were.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/textureprojectionpass.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Compiled on their own, so the unity batches of the files above stay as
# they are.
set(ZEV_CORE_SINGLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewpoint.cpp ${CMAKE_CURRENT_LIST_DIR}/gpuspriteregistry.cpp)
set_source_files_properties(${ZEV_CORE_SINGLE_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND ZEV_SOURCES ${ZEV_CORE_SINGLE_SOURCES})
