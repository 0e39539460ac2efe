# How the project's installable libraries are made: static by default,
# shared with BUILD_SHARED_LIBS, where only the public API is exported.
include(GenerateExportHeader)

# The headers a user includes, by library: installed under include/orvel, and
# included as <orvel/filesys/Path.h>. A header only the libraries use
# (Machine.h: what the machine gives the process, for the readers;
# StandardOutput.h: standard output held for a run of hooks) stays out.
# In the build folder, the sources' own folders are on the path too.
set(ORVEL_PUBLIC_HEADERS_filesys
    Block.h Directory.h DirectoryIdentity.h DirectoryListing.h EntryKind.h File.h FileInfo.h FilesystemPath.h FindRecord.h
    Path.h StringList.h)
set(ORVEL_PUBLIC_HEADERS_filemanager FileMgr.h WalkOptions.h)

# In the build folder, <orvel/DIRECTORY/HEADER> reaches each public header of
# the source tree through a header that includes it.
function(orvel_prefixed_headers header_directory)
  foreach(header ${ORVEL_PUBLIC_HEADERS_${header_directory}})
    set(forward ${PROJECT_BINARY_DIR}/include/orvel/${header_directory}/${header})
    set(text "// Generated: <orvel/${header_directory}/${header}> in the build folder.\n#include \"${header_directory}/${header}\"\n")
    if(EXISTS ${forward})
      file(READ ${forward} old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${forward} "${text}")
    endif()
  endforeach()
  # A header no longer public is no longer reached so in the build folder.
  file(GLOB forwards ${PROJECT_BINARY_DIR}/include/orvel/${header_directory}/*.h)
  foreach(forward ${forwards})
    get_filename_component(header ${forward} NAME)
    if(NOT header STREQUAL "Export.h" AND NOT header IN_LIST ORVEL_PUBLIC_HEADERS_${header_directory})
      file(REMOVE ${forward})
    endif()
  endforeach()
endfunction()

# orvel_library(NAME HEADER_DIRECTORY): the target orvel_NAME, known as
# orvel::NAME, with an export header <orvel/HEADER_DIRECTORY/Export.h>.
function(orvel_library name header_directory)
  set(target orvel_${name})
  string(TOUPPER "ORVEL_${name}" macro_base)
  add_library(orvel::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${name}
    OUTPUT_NAME orvel_${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    DEBUG_POSTFIX d
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  generate_export_header(${target} BASE_NAME ${macro_base}
                         EXPORT_FILE_NAME ${PROJECT_BINARY_DIR}/include/orvel/${header_directory}/Export.h)
  if(NOT BUILD_SHARED_LIBS)
    target_compile_definitions(${target} PUBLIC ${macro_base}_STATIC_DEFINE)
  endif()
  orvel_prefixed_headers(${header_directory})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_17)
  # Installed shared, one library finds the other beside it.
  if(APPLE)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "@loader_path")
  elseif(UNIX)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()
