# Build helpers shared by every library folder.

find_package(Threads REQUIRED)

if(TARSK_SANITIZE AND TARSK_TSAN)
  message(FATAL_ERROR "TARSK_SANITIZE and TARSK_TSAN cannot be combined")
endif()

if(TARSK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TARSK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Sanitizer builds keep line tables only: reports still name file and line,
# and the build takes markedly less time than with full debug information.
if(TARSK_SANITIZE OR TARSK_TSAN)
  add_compile_options(-g1)
endif()

# mold links in about a third of the time of the default linker (the
# sanitizer builds link some eighty programs); scripts/setup installs it.
# Without it, or with -DTARSK_MOLD=OFF, the default linker is used.
find_program(TARSK_MOLD_PROGRAM mold)
if(TARSK_MOLD_PROGRAM)
  option(TARSK_MOLD "Link with mold" ON)
else()
  set(TARSK_MOLD OFF)
endif()
if(TARSK_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Floating point stays exact everywhere: no contraction, no fast maths.
add_compile_options(-ffp-contract=off -msse2)

# Sources per unity translation unit (libraries and tests). Sixteen costs
# about a third less than eight: a test batch spends a third of its time
# parsing the same headers and generating the same inline code, once per
# batch. File-local names must be unique within their library whatever the
# size.
set(TARSK_UNITY_BATCH 16 CACHE STRING "Source files per unity translation unit")

# Warnings are errors in our own code.
# GCC 12 reports false -Wrestrict overlaps inside std::string concatenation
# at -O2/-O3 (its own headers' inlined memcpy), so that one stays a warning.
# Optimised builds also see false out-of-bounds reads where a command record
# is read past its fixed header into the payload it was allocated with; the
# sanitizer build checks those accesses, so there they stay warnings too.
function(tarsk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>
                         $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-error=array-bounds>)
endfunction()

# Test code and the test support's byte builders: with optimisation GCC 12
# also reports false bounds, overflow, over-read and uninitialised-read
# errors inside the standard library's inlined copies; that code runs
# unoptimised under the sanitizers in the test build, which check those
# accesses, so in optimised builds (the benchmarks) they stay warnings.
function(tarsk_test_code_warnings target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-error=array-bounds -Wno-error=stringop-overflow
                         -Wno-error=stringop-overread -Wno-error=maybe-uninitialized>)
endfunction()

# tarsk_library(<name> SOURCES ... [PUBLIC_INCLUDE dirs] [LIBS ...])
function(tarsk_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;PUBLIC_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tarsk_warnings(${name})
  # Library sources are compiled in batches of TARSK_UNITY_BATCH per
  # translation unit, like the tests (see tarsk_tests): the standard
  # library's and our own headers are then parsed once per batch, which
  # roughly halves the build.
  # So file-local names (anonymous namespaces, static functions, macros)
  # need names of their own within their library. NO_UNITY keeps a library
  # whose files cannot share a translation unit (they include system
  # headers with macros) one file per unit.
  if(NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARSK_UNITY_BATCH})
    # A file's own types in a batch are not in the main file, which is what
    # this warning is about.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  if(TARSK_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# tarsk_tests(<name> SOURCES ... LIBS ... [TSAN])
# One GoogleTest executable. TSAN marks an executable whose tests exercise
# locks and atomics: its runs get the CTest label "tsan" (the others "unit")
# and it is the only kind built by a ThreadSanitizer configuration (target
# "tsan-tests").
find_package(GTest REQUIRED)
set(TARSK_SHUFFLE_SEEDS 7 CACHE STRING "Seeds of the shuffled runs of every test executable")
if(NOT TARGET tsan-tests)
  add_custom_target(tsan-tests)
endif()
function(tarsk_tests name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS" ${ARGN})
  if(TARSK_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tarsk_warnings(${name})
  # Test sources are compiled in batches of TARSK_UNITY_BATCH per
  # translation unit: the test framework's and the fixtures' inline code is
  # then generated once per batch instead of once per file, which is most of
  # the build's time. So a
  # test file's helpers need names of their own (an anonymous namespace is
  # shared by its batch); a file that cannot share one (it includes a C
  # library's header with macros) gets SKIP_UNITY_BUILD_INCLUSION.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARSK_UNITY_BATCH})
  # The fixture classes of a batched file are not in the main file, which is
  # what this warning is about.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  tarsk_test_code_warnings(${name})
  # Test code keeps address checks and the arithmetic, bounds and value
  # checks of undefined behaviour, but not the most costly to build (about a
  # quarter of a test batch's compile time): dynamic-type checks of calls,
  # null and alignment checks of every member access, and use-after-scope of
  # stack variables. The libraries under test keep all of them.
  if(TARSK_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr,null,alignment -fno-sanitize-address-use-after-scope)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(label unit)
  if(ARG_TSAN)
    set(label tsan)
    add_dependencies(tsan-tests ${name})
  endif()
  if(TARSK_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  # Each executable runs as one process, shuffled once per seed, so that a
  # test depending on what an earlier test left behind fails here (with no
  # seed it runs once in its own order). One shuffled run per executable
  # keeps the whole test run within its time on two cores.
  set(runs)
  if(NOT TARSK_SHUFFLE_SEEDS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set(runs ${name})
  endif()
  foreach(seed IN LISTS TARSK_SHUFFLE_SEEDS)
    add_test(NAME ${name}.shuffled.${seed} COMMAND ${name} --gtest_brief=1 --gtest_shuffle
             --gtest_random_seed=${seed})
    list(APPEND runs ${name}.shuffled.${seed})
  endforeach()
  set_tests_properties(${runs} PROPERTIES LABELS ${label} TIMEOUT 1500
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
