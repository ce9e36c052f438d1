# Installs the build tree BUILD as into a system folder, prefix /usr staged
# under DESTDIR=ROOT/<case>, where another package may already have put a
# libaudio.so in the library folder (LIBDIR, relative to the prefix):
#   none   nothing there: libaudio.so is installed, a link to AudioCapt.so
#   file   a library of its own: left byte for byte, and the install says
#          that -laudio is not installed there
#   link   another package's link (libaudio.so -> libaudio.so.2): left
#          pointing where it did, and said
#   ours   the link of an earlier install of this tree: kept, nothing said
# In every case the rest installs, and the install succeeds.
# cmake -DBUILD=... -DROOT=... -DLIBDIR=... -P libaudio_install.cmake
cmake_policy(VERSION 3.20)
set(foreign "not AudioCapt: a library of another package's\n")
set(said "libaudio\\.so is another library's[^\n]*: left as it is; -laudio is not installed there")
set(failures)
foreach(case none file link ours)
  set(destdir "${ROOT}/${case}")
  set(lib "${destdir}/usr/${LIBDIR}")
  file(REMOVE_RECURSE "${destdir}")
  file(MAKE_DIRECTORY "${lib}")
  if(case STREQUAL "file")
    file(WRITE "${lib}/libaudio.so" "${foreign}")
  elseif(case STREQUAL "link")
    file(WRITE "${lib}/libaudio.so.2" "${foreign}")
    file(CREATE_LINK libaudio.so.2 "${lib}/libaudio.so" SYMBOLIC)
  elseif(case STREQUAL "ours")
    file(CREATE_LINK AudioCapt.so "${lib}/libaudio.so" SYMBOLIC)
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                          ${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${case}: cmake --install failed (${rc}):\n${out}")
    continue()
  endif()
  foreach(name AudioCapt.so libAudioCapt.so libhdsp.so)
    if(NOT EXISTS "${lib}/${name}")
      list(APPEND failures "${case}: ${name} not installed")
    endif()
  endforeach()

  set(target)
  if(IS_SYMLINK "${lib}/libaudio.so")
    file(READ_SYMLINK "${lib}/libaudio.so" target)
  endif()
  if(case STREQUAL "none" OR case STREQUAL "ours")
    if(NOT target STREQUAL "AudioCapt.so")
      list(APPEND failures "${case}: libaudio.so is no link to AudioCapt.so (link: '${target}')")
    endif()
    if(out MATCHES "another library's")
      list(APPEND failures "${case}: the install speaks of another library:\n${out}")
    endif()
    continue()
  endif()

  if(case STREQUAL "file")
    set(content)
    if(NOT IS_SYMLINK "${lib}/libaudio.so" AND EXISTS "${lib}/libaudio.so")
      file(READ "${lib}/libaudio.so" content)
    endif()
    if(NOT content STREQUAL foreign)
      list(APPEND failures "${case}: the other library's libaudio.so was changed (link: '${target}')")
    endif()
  elseif(NOT target STREQUAL "libaudio.so.2")
    list(APPEND failures "${case}: the other package's link libaudio.so -> libaudio.so.2 "
                         "now points at '${target}'")
  endif()
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" lib_re "${lib}")
  if(NOT out MATCHES "${lib_re}/${said}")
    list(APPEND failures "${case}: the install does not say that -laudio is not installed "
                         "in ${lib}:\n${out}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "installs beside another libaudio.so:\n  ${text}")
endif()
message(STATUS "installs beside another libaudio.so: none, file, link, ours as expected")
