# Custom file icons: GIO for MIME types, icon themes and the metadata store; libvips (C++ API)
# draws the dimmed icons in the core, so it is passed on to everything that links the platform.
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()
if(NOT TARGET PkgConfig::VIPS)
  pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
endif()
target_link_libraries(quorvex_platform PUBLIC PkgConfig::VIPS PRIVATE PkgConfig::GIO)
