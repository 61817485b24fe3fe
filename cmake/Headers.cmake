# Each library target exports only its own folder's headers: a staging folder per target
# holds one link, named as the folder is named in include lines ("platform/Midi.h"), so an
# include of a folder whose target is not linked, or linked against the arrows, fails to build.
#
# skrivo_export_headers(<target> [FOLDER <path relative to the source root>] [FILES <header>...])
# FILES stages only those headers of the folder (paths relative to it), for a second target
# that holds part of a folder: its users see only the part they link.
function(skrivo_export_headers target)
  cmake_parse_arguments(ARG "" "FOLDER" "FILES" ${ARGN})
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  if(ARG_FILES)
    foreach(header ${ARG_FILES})
      get_filename_component(parent ${stage}/${ARG_FOLDER}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/${header} ${stage}/${ARG_FOLDER}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${stage}/${ARG_FOLDER} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_FOLDER} ${stage}/${ARG_FOLDER} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
