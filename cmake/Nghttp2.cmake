# HTTP/2 by nghttp2: the build setting TELMORAX_HTTP2 and, when it is ON, the imported target
# telmorax::nghttp2 (natively Debian's libnghttp2, found by pkg-config; in the Windows build the
# static libnghttp2 that scripts/build-nghttp2-mingw.sh cross-builds, named by its prefix
# TELMORAX_NGHTTP2_MINGW_ROOT). The downloader then compiles its HTTP/2 session of nghttp2, else
# the session of a build without it (src/downloader/CMakeLists.txt).
option(TELMORAX_HTTP2 "Speak HTTP/2 (nghttp2) with servers that offer it by ALPN; OFF builds the client of HTTP/1.1 only" ON)

if(TELMORAX_HTTP2)
  if(WIN32)
    set(TELMORAX_NGHTTP2_MINGW_ROOT "" CACHE PATH
        "Prefix of libnghttp2 cross-built for Windows (include/nghttp2/ and lib/libnghttp2.a)")
    if(NOT EXISTS "${TELMORAX_NGHTTP2_MINGW_ROOT}/include/nghttp2/nghttp2.h"
       OR NOT EXISTS "${TELMORAX_NGHTTP2_MINGW_ROOT}/lib/libnghttp2.a")
      message(FATAL_ERROR "TELMORAX_HTTP2 is ON: TELMORAX_NGHTTP2_MINGW_ROOT must name the prefix "
                          "that scripts/build-nghttp2-mingw.sh prints")
    endif()
    add_library(telmorax::nghttp2 STATIC IMPORTED)
    set_target_properties(telmorax::nghttp2 PROPERTIES
      IMPORTED_LOCATION "${TELMORAX_NGHTTP2_MINGW_ROOT}/lib/libnghttp2.a"
      INTERFACE_INCLUDE_DIRECTORIES "${TELMORAX_NGHTTP2_MINGW_ROOT}/include"
      # Without it the headers declare the functions as imported from a DLL.
      INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TELMORAX_NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2>=1.52)
    add_library(telmorax::nghttp2 INTERFACE IMPORTED)
    target_link_libraries(telmorax::nghttp2 INTERFACE PkgConfig::TELMORAX_NGHTTP2)
  endif()
endif()
message(STATUS "HTTP/2 (nghttp2): ${TELMORAX_HTTP2}")
