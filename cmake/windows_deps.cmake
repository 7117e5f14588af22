# Dependencies of the Windows build. CLI11 and nlohmann-json are header-only: their
# Debian packages serve as they are, but their CMake files point at /usr/include,
# which must not reach the cross compiler (glibc's headers live there too). So only
# their own header folders are offered, through a folder of links in the build tree.
set(_tessaly_header_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${_tessaly_header_dir})
foreach(_dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/windows.sh --deps-only")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_tessaly_header_dir}/${_dir} SYMBOLIC)
endforeach()

# On Linux these headers are on the compiler's own search path; here the folder is, so
# every target finds them as it does there.
include_directories(SYSTEM ${_tessaly_header_dir})

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_tessaly_header_dir})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_tessaly_header_dir})

# GoogleTest comes as sources (Debian's googletest package) and is built with the
# cross compiler; tests/CMakeLists.txt adds it.
set(TESSALY_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
