# How the project's installable libraries are made: static by default,
# shared with BUILD_SHARED_LIBS, where only the public API is exported.
include(GenerateExportHeader)

# orvel_library(NAME HEADER_DIRECTORY): the target orvel_NAME, known as
# orvel::NAME, with an export header HEADER_DIRECTORY/Export.h.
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
                         EXPORT_FILE_NAME ${PROJECT_BINARY_DIR}/include/${header_directory}/Export.h)
  if(NOT BUILD_SHARED_LIBS)
    target_compile_definitions(${target} PUBLIC ${macro_base}_STATIC_DEFINE)
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvel>)
  target_compile_features(${target} PUBLIC cxx_std_17)
  # Installed shared, one library finds the other beside it.
  if(APPLE)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "@loader_path")
  elseif(UNIX)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()
