# What `cmake --install` puts into a prefix: the two programs, the three
# libraries (static, or shared with BUILD_SHARED_LIBS) with their public
# headers, a CMake package (find_package(qav 2.4 CONFIG)) with the targets
# qav::err, qav::fiff and qav::qav, pkg-config files and the manual page.
# The MAT-file layer and the converter's own library stay inside the build.
include(CMakePackageConfigHelpers)

set(qav_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qav)

if(BUILD_SHARED_LIBS)
  set(qav_installed_libs err_shared fiff_shared qav_shared)
else()
  set(qav_installed_libs err fiff qav)
endif()
install(TARGETS ${qav_installed_libs} EXPORT qavTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT qavTargets NAMESPACE qav:: DESTINATION ${qav_cmake_dir})

install(TARGETS qav_raw2mat qav_make_sample_raw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qavConfig.cmake INSTALL_DESTINATION ${qav_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qavConfig.cmake ${PROJECT_BINARY_DIR}/qavConfigVersion.cmake
  DESTINATION ${qav_cmake_dir})

# pkg-config: each file requires the one below it. The libraries are
# written in C++: a program that links them statically needs its runtime.
if(BUILD_SHARED_LIBS)
  set(QAV_PC_RUNTIME_PRIVATE "Libs.private: -lstdc++ -lm")
  set(QAV_PC_RUNTIME "")
else()
  set(QAV_PC_RUNTIME_PRIVATE "")
  set(QAV_PC_RUNTIME " -lstdc++ -lm")
endif()
# From lib/pkgconfig back to the prefix.
file(RELATIVE_PATH QAV_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QAV_PC_PREFIX_FROM_PCDIR "${QAV_PC_PREFIX_FROM_PCDIR}")
foreach(pc qav-err qav-fiff qav)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/doc/qav_raw2mat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
