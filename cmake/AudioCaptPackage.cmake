# The package files: AudioCaptConfig.cmake with its version file and the
# exported targets (AudioCapt::AudioCapt, and AudioCapt::hdsp that it
# needs), and audiocapt.pc.  Both are relocatable: they find the installed
# files from where they are, so a tree installed under any prefix, or moved,
# works.  The build tree holds a package of its own, for AudioCapt_DIR.
include(CMakePackageConfigHelpers)
set(AUDIOCAPT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/AudioCapt)

install(EXPORT AudioCaptTargets NAMESPACE AudioCapt:: DESTINATION ${AUDIOCAPT_INSTALL_CMAKEDIR})
export(EXPORT AudioCaptTargets NAMESPACE AudioCapt:: FILE ${PROJECT_BINARY_DIR}/AudioCaptTargets.cmake)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/AudioCaptConfig.cmake.in
  ${PROJECT_BINARY_DIR}/AudioCaptConfig.cmake
  INSTALL_DESTINATION ${AUDIOCAPT_INSTALL_CMAKEDIR})
# The architecture is part of the version check: a package built for another
# pointer size is not taken.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/AudioCaptConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/AudioCaptConfig.cmake
              ${PROJECT_BINARY_DIR}/AudioCaptConfigVersion.cmake
  DESTINATION ${AUDIOCAPT_INSTALL_CMAKEDIR})

# audiocapt.pc names its folders relative to its own (${pcfiledir}).
set(AUDIOCAPT_PC_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH AUDIOCAPT_PC_TO_PREFIX ${AUDIOCAPT_PC_DIR} ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH AUDIOCAPT_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH AUDIOCAPT_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}
     ${CMAKE_INSTALL_PREFIX}/${AUDIOCAPT_INSTALL_INCLUDEDIR})
file(RELATIVE_PATH AUDIOCAPT_PC_TOPINCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
string(REGEX REPLACE "/$" "" AUDIOCAPT_PC_TO_PREFIX "${AUDIOCAPT_PC_TO_PREFIX}")
# Written outside the build tree's package: its folders are the install's.
configure_file(${CMAKE_CURRENT_LIST_DIR}/audiocapt.pc.in ${PROJECT_BINARY_DIR}/CMakeFiles/audiocapt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/CMakeFiles/audiocapt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
