# Every outside library the program uses, found once for all folders.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Concurrent Network DBus)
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
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# The model compiler reads and writes ONNX graphs (targets onnx, onnx_proto).
find_package(Protobuf REQUIRED)
find_package(ONNX REQUIRED)
# The models run on OpenCV's network module. Debian's component packages ship
# no CMake or pkg-config files, so the target is put together here; its
# headers are system headers.
find_path(OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(component core imgproc dnn)
  find_library(OPENCV_${component}_LIBRARY opencv_${component} REQUIRED)
endforeach()
add_library(ostrani_opencv INTERFACE IMPORTED)
target_include_directories(ostrani_opencv SYSTEM INTERFACE "${OPENCV_INCLUDE_DIR}")
target_link_libraries(ostrani_opencv INTERFACE
  "${OPENCV_dnn_LIBRARY}" "${OPENCV_imgproc_LIBRARY}" "${OPENCV_core_LIBRARY}")

if(OSTRANI_TESTS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
