# Part of the install (lib/CMakeLists.txt): installs libaudio.so, the name
# -laudio finds, a link to AudioCapt.so (AUDIOCAPT_LIBAUDIO_LINK, in the
# build tree), into the library folder AUDIOCAPT_LIBAUDIO_LIBDIR (relative
# to the prefix, or absolute).
#
# Another package may have a libaudio.so of its own in that folder (on many
# systems the client library of a network sound server has that name).  A
# libaudio.so there that is not a link to AudioCapt.so, file or link, is
# that package's: it is left as it is, and the install says that -laudio is
# not installed there and how to link instead.  A link of an earlier
# install of this library is ours and replaced.
if(IS_ABSOLUTE "${AUDIOCAPT_LIBAUDIO_LIBDIR}")
  set(dir "${AUDIOCAPT_LIBAUDIO_LIBDIR}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${AUDIOCAPT_LIBAUDIO_LIBDIR}")
endif()
set(dest "$ENV{DESTDIR}${dir}/libaudio.so")
if(EXISTS "${dest}" OR IS_SYMLINK "${dest}")
  set(held)
  if(IS_SYMLINK "${dest}")
    file(READ_SYMLINK "${dest}" held)
  endif()
  if(NOT held STREQUAL "AudioCapt.so")
    message(NOTICE
      "AudioCapt: ${dest} is another library's, not a link to AudioCapt.so: left as it is; "
      "-laudio is not installed there.\n"
      "  Link AudioCapt with -lAudioCapt instead (pkg-config's audiocapt and the CMake package "
      "AudioCapt::AudioCapt do), or install it under a prefix of its own and link with "
      "-L PREFIX/lib -laudio.")
    return()
  endif()
endif()
file(INSTALL DESTINATION "${dir}" TYPE FILE FILES "${AUDIOCAPT_LIBAUDIO_LINK}")
