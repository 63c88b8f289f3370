# Every outside library, found once; modules link the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.74 REQUIRED)
# Asio's default I/O executor (the executor of awaitable, timers, sockets and
# streams) is its plain polymorphic executor rather than any_executor with
# seven properties: the property machinery of the latter is instantiated for
# every completion handler, and its name, spelled out in each handler's type,
# made a good part of the WebSocket units' compile time and object size
# (ws_client.cpp: a fifth of its compile time, half its debug strings). Every
# unit that includes Asio must make the same choice: they all reach Boost's
# headers through Boost::boost (the run time's async.hpp users through
# velmora_runtime), so the choice travels with it.
set_property(TARGET Boost::boost APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS BOOST_ASIO_USE_TS_EXECUTOR_AS_DEFAULT)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xi xext)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# libyuv has no pkg-config file on Debian: the camera's scaling and YUV conversions.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(velmora_libyuv INTERFACE IMPORTED)
target_include_directories(velmora_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(velmora_libyuv INTERFACE ${LIBYUV_LIBRARY})

if(VELMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
