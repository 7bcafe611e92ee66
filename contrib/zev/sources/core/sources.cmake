# The renderer core: the renderer object and its start-up, the frame
# hand-over and render thread, pass states, the geometry pool, shader keys,
# viewports, support operations and the visual manager; display targets and
# resize, internal resources, index streams, vertex formats, the render-target
# pool, display modes and the environment cube pool.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base/displaymodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererdisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/envlightcubepool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/geometrypool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/globalzonetable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/geometryload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/indexstreams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/instancer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/internalresources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererresources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/rendercontext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/matrixhelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/palettestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/passstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/renderpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/renderer2d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/skinneddraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererservices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererservicesvisuals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererservicesmaterials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererservicesmodifiers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererserviceseffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/rendererservicesphotos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/capturerelays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/particleservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/rendertargetmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/screentext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/screenvideo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/screentextservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/textlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/textoverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/touchpointoverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/renderthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/shaderkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/supportops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/vertexformat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/videomanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/viewport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/visualmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/visualkinds.cpp)

# The frame pipeline: frames and views, the render passes, screen quads,
# the multisample resolve, the light-data texture, texture copies and
# capture, the post-process chain and the lighting code's interface.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/frame/framepipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/lightsourceservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/frameview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/lightdatatexture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/lightstencil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/msaaresolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/postprocesschain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/renderpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/renderpasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/screenquads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/smogpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/textureprojectionpass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/texturecopies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/transparencypass.cpp)

# View owners, the visibility manager with its scenes, cells and cull, the
# occluders and the render lists.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base/cellvolume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/classnames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/occluders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/renderlists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/viewcull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/viewowner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/viewownerframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/visibilitycell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/gridcell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/treecell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/clipnarrowing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/proximitystreaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/visibilitymanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/visibilityscene.cpp)

# The vector-animation player's host: its vertex pools and the host
# renderer with the movie pass.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/frame/plyxhostrenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame/movieprojector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/plyxvertexpool.cpp)

file(GLOB ZEV_CORE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/core/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_CORE_TESTS})
# Its draw records come from the device's header, whose DrawRange is not
# the index streams' one: compiled on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../../tests/core/renderpasses_test.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Compiled on its own: the unity batches of the folder stay as they were.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/frame/textureprojectionpass.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Compiled on their own, so the unity batches of the files above stay as
# they are.
set(ZEV_CORE_SINGLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame/viewpoint.cpp ${CMAKE_CURRENT_LIST_DIR}/base/gpuspriteregistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base/checkedreader.cpp ${CMAKE_CURRENT_LIST_DIR}/base/texture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base/texturerelease.cpp ${CMAKE_CURRENT_LIST_DIR}/base/fonttable.cpp)
set_source_files_properties(${ZEV_CORE_SINGLE_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND ZEV_SOURCES ${ZEV_CORE_SINGLE_SOURCES})
