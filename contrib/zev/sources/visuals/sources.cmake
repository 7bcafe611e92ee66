# The visual framework: the base every drawable kind derives from, the
# visual instance that places one in the world, the geometric, level-of-
# detail, mesh-list and ocean kinds, and the forward lighting of instances.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/visual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instancebonemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meshlistdraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawhelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualhooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualinstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualinstanceframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualticklist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geomweld.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometricvisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometricbuild.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometricload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometricnormals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometricdraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualresource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureprojector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/projector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometryquery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualhandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snffloorquery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trianglecelltree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vertexmodifierkinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materialservices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/morphmodifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skinmodifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skinningservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instanceextras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panelvisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lodvisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meshlistvisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oceanvisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/forwardlighting.cpp)

# Texture render sources: the kinds and their prototype table.
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rendersources.cpp)

# The photo displayer, compiled on its own so the batches above stay.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/photodisplayer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/photodisplayer.cpp)
list(APPEND ZEV_SOURCES ${CMAKE_CURRENT_LIST_DIR}/photoservices.cpp)

file(GLOB ZEV_VISUALS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/visuals/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_VISUALS_TESTS})
# Compiled on its own: the unity batches of the folder stay as they were.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/textureprojector.cpp ${CMAKE_CURRENT_LIST_DIR}/projector.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Its test encodes photos with the codec, whose header defines TRUE and FALSE.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../../tests/visuals/photodisplayer_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
