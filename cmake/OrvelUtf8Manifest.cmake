# orvel_utf8_manifest(TARGET): embeds in the Windows executable TARGET the
# manifest that makes the narrow Windows functions speak UTF-8, for a program
# that prints UTF-8 text through the C runtime (Orvel's own calls need none:
# it converts its names for the wide functions itself). Does nothing elsewhere.
# An executable with a manifest of its own should not call this: add the
# settings of orvel-utf8.manifest to that manifest instead (an executable takes
# one application manifest).
set(ORVEL_MANIFEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(orvel_utf8_manifest target)
  if(NOT WIN32)
    return()
  endif()
  if(MSVC)
    # The linker merges a .manifest source into the one it writes.
    target_sources(${target} PRIVATE ${ORVEL_MANIFEST_DIR}/orvel-utf8.manifest)
  else()
    enable_language(RC)
    target_sources(${target} PRIVATE ${ORVEL_MANIFEST_DIR}/orvel-utf8.rc)
    set_source_files_properties(${ORVEL_MANIFEST_DIR}/orvel-utf8.rc PROPERTIES
                                OBJECT_DEPENDS ${ORVEL_MANIFEST_DIR}/orvel-utf8.manifest)
  endif()
endfunction()
