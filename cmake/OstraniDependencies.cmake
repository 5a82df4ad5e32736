# Every outside library the program uses, found once for all folders.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent Network)
if(OSTRANI_WITH_UI)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
endif()
find_package(QCoro6 REQUIRED COMPONENTS Core)
qcoro_enable_coroutines()
set(CMAKE_AUTOMOC ON)

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)

find_library(ZOPFLI_LIBRARY zopfli REQUIRED)
find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h REQUIRED)
add_library(Zopfli::zopfli UNKNOWN IMPORTED)
set_target_properties(Zopfli::zopfli PROPERTIES
  IMPORTED_LOCATION "${ZOPFLI_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZOPFLI_INCLUDE_DIR}")

if(OSTRANI_TESTS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
