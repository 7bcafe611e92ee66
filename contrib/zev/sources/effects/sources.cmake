# Effect visuals: the particle emitters and their shape grids, the particle
# models, generators and their simulation, the effect elements and the trail
# kinds.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/effectdraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectelements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectgeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/effectvisuals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emittershapegrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lensflare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oceandraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oceansimulation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particledrawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particleemission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlefieldquery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particleforces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlemeshes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlegenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particleinteractors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlemotion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlequadwide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlestate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlesystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlesystemload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particletrails.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particletypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlevertexring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlevertices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particlevisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shapesprites.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shprobevisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spritepack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spritepackdraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textprojector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trailblocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trailkinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trailprofiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trailxmen.cpp)

file(GLOB ZEV_EFFECTS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/effects/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_EFFECTS_TESTS})
