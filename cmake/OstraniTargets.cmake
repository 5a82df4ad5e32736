# Helpers that keep each folder's CMakeLists.txt to a few lines.

# ostrani_include_root(<target> <folder> <out-var>)
# Makes an include folder for <target> that holds only <folder> (a path under
# src/, reached through a symbolic link at the same relative path) and sets
# <out-var> to it. With it as a library's public include path,
# "model/edit/EditRecipe.h" can be included only by code that links the
# library of src/model/edit, directly or through the libraries it links.
function(ostrani_include_root target folder out_var)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}/src" "${folder}")
  get_filename_component(parent "${root}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT IS_SYMLINK "${root}/${relative}")
    file(CREATE_LINK "${folder}" "${root}/${relative}" SYMBOLIC)
  endif()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# Library files that compile alone, outside their folder's unity units.
set(OSTRANI_SEPARATE_UNITS
  src/ai/models/ImageEnhancer.cpp
  src/ai/models/ModelWidening.cpp
  src/ai/models/OnnxNetwork.cpp
  src/chrome/views/ImageContentControls.cpp
  src/chrome/views/RecentDocumentRow.cpp
  src/chrome/views/WorkspaceToolbarItems.cpp
  src/compression/engine/TargetSizeEncoder.cpp
  src/compression/queue/views/CompressionView.cpp
  src/export/service/ExportService.cpp
  src/model/rendering/ImageRenderer.cpp
  src/native/png/PngOptimizer.cpp
  src/native/png/PngReader.cpp
  src/platform/ContainerTiming.cpp
  src/platform/FileManager.cpp
  src/platform/ItemReplacement.cpp
  src/platform/Trash.cpp
  src/tools/views/ResizeSheet.cpp
  src/viewer/views/ImageCanvas.cpp
  src/workspace/TrashService.cpp
)

# ostrani_folder_library(<target> [LINKS <libs>...])
# One static library from every .cpp and .c file of the calling folder. Its
# public include path holds that folder only; the libraries it uses come
# through LINKS.
function(ostrani_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
  ostrani_include_root(${target} "${CMAKE_CURRENT_SOURCE_DIR}" root)
  if(NOT sources)
    # A folder with headers only, or whose first files have not landed yet.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    # Most of a file's compile time goes to the Qt and standard headers it
    # includes: the folder's files compile a few at a time as one unit. A
    # file whose private helpers share names with another's compiles alone.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # The compiler takes a file included into a unit for a header and warns
      # about the file's own helpers in an anonymous namespace.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
      if(relative IN_LIST OSTRANI_SEPARATE_UNITS)
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# The headers most test files include, precompiled once for each test program.
set(OSTRANI_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QSet> <QFile> <QDir> <QFileInfo>
  <QTemporaryDir> <QCoreApplication> <QImage> <QColorSpace> <QUrl> <QPointer> <QUuid> <QTimer>
  <QFuture> <QPromise> <qcoro/qcorotask.h> <qcoro/qcorofuture.h>
  <algorithm> <chrono> <cmath> <functional> <memory> <optional> <vector>)
set(OSTRANI_TEST_PRECOMPILED_WIDGET_HEADERS
  <QApplication> <QWidget> <QPainter> <QLabel> <QPushButton> <QMenu> <QMouseEvent> <QKeyEvent>)

# Test code is glue around the libraries it tests, which keep their own
# optimisation: it compiles faster with less.
set(OSTRANI_TEST_COMPILE_OPTIONS -O1)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The compiler takes a file included into a unity unit for a header and
  # warns about its fixtures in an anonymous namespace, which are right there.
  list(APPEND OSTRANI_TEST_COMPILE_OPTIONS -Wno-subobject-linkage)
endif()

# _ostrani_test_header_holder(<out-var> <widgets>)
# The precompiled header every test program of a kind reuses, built once by a
# target of its own with the same options and Qt modules as those programs.
function(_ostrani_test_header_holder out_var widgets)
  if(widgets)
    set(holder ostrani_test_headers_widgets)
  else()
    set(holder ostrani_test_headers)
  endif()
  if(NOT TARGET ${holder})
    set(source "${CMAKE_BINARY_DIR}/${holder}.cpp")
    file(WRITE "${source}" "// Holds the precompiled header of the test programs.\n")
    add_library(${holder} OBJECT "${source}")
    set(precompiled ${OSTRANI_TEST_PRECOMPILED_HEADERS})
    if(widgets)
      target_link_libraries(${holder} PRIVATE ostrani_test_main_widgets)
      list(APPEND precompiled ${OSTRANI_TEST_PRECOMPILED_WIDGET_HEADERS})
    else()
      target_link_libraries(${holder} PRIVATE ostrani_test_main)
    endif()
    target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(${holder} PRIVATE ${OSTRANI_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${holder} PRIVATE ${precompiled})
  endif()
  set(${out_var} ${holder} PARENT_SCOPE)
endfunction()

set(OSTRANI_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/OstraniTestSuites.cmake")

# ostrani_folder_tests(<name> LABEL <unit|ui|integration> [WIDGETS] [LINKS <libs>...])
# One GoogleTest executable from every .cpp file of the calling folder,
# discovered by CTest with the given label. Its main() gives each process
# private XDG folders and test mode (tests/support/TestMain.cpp).
function(ostrani_folder_tests name)
  cmake_parse_arguments(ARG "WIDGETS" "LABEL" "LINKS" ${ARGN})
  ostrani_private_homes()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(APPEND sources ${headers})
  add_executable(${name} ${sources})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE ostrani_test_main_widgets)
  else()
    target_link_libraries(${name} PRIVATE ostrani_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY OSTRANI_TEST_TARGETS ${name})
  # Test files spend most of their compile time in the same headers (Qt,
  # GoogleTest, QCoro) and in the templates those instantiate: the folder's
  # files are compiled a few at a time as one unit, over a precompiled header
  # that every test program of its kind shares.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE ${OSTRANI_TEST_COMPILE_OPTIONS})
  _ostrani_test_header_holder(holder "${ARG_WIDGETS}")
  target_precompile_headers(${name} REUSE_FROM ${holder})
  # One CTest test per suite (cmake/OstraniTestSuites.cmake), listed when the
  # program is linked. CTest runs many test processes at once: each keeps
  # libvips (and the programs it starts) to two worker threads, where libvips
  # would start one per core in every process.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${base}_suites.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
      -D "CTEST_FILE=${base}_suites.cmake" -D "RESULTS_DIR=${CMAKE_BINARY_DIR}/test-results"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "LABEL=${ARG_LABEL}" -D TIMEOUT=900
      -P "${OSTRANI_TEST_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_suites.cmake\")\n"
    "  include(\"${base}_suites.cmake\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# ostrani_private_homes()
# Tests of the calling folder that run a program or script of their own
# (benchmark smoke runs, desktop checks) get the private folders that TestMain
# gives every GoogleTest program: each its own XDG folders under the build
# tree, in test mode, so that no test reads or writes the user's configuration,
# data or cache. Applies to every test the folder has added when its
# CMakeLists.txt ends; scripts/test empties the folders before each run.
function(ostrani_private_homes)
  get_property(deferred DIRECTORY PROPERTY OSTRANI_PRIVATE_HOMES)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY OSTRANI_PRIVATE_HOMES ON)
    cmake_language(DEFER CALL _ostrani_private_homes_now)
  endif()
endfunction()

function(_ostrani_private_homes_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(home "${CMAKE_BINARY_DIR}/test-homes/${test}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "XDG_CONFIG_HOME=set:${home}/config" "XDG_DATA_HOME=set:${home}/data"
      "XDG_CACHE_HOME=set:${home}/cache" "XDG_RUNTIME_DIR=set:${home}/runtime"
      "OSTRANI_TEST_MODE=set:1")
  endforeach()
endfunction()
