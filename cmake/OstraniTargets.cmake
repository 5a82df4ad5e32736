# Helpers that keep each folder's CMakeLists.txt to a few lines.

# ostrani_folder_library(<target> [LINKS <libs>...])
# One static library from every .cpp and .c file of the calling folder.
function(ostrani_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT sources)
    # A folder whose first files have not landed yet.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()

# ostrani_folder_tests(<name> LABEL <unit|ui|integration> [WIDGETS] [LINKS <libs>...])
# One GoogleTest executable from every .cpp file of the calling folder,
# discovered by CTest with the given label. Its main() gives each process
# private XDG folders and test mode (tests/support/TestMain.cpp).
function(ostrani_folder_tests name)
  cmake_parse_arguments(ARG "WIDGETS" "LABEL" "LINKS" ${ARGN})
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
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
