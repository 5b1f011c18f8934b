# tolva_add_package: builds a package users run (a .run file) at build time
# with tolva-pack --product, from the product's install template.
#
#   tolva_add_package(<target> <name> TEMPLATE <install.xml>
#                     [STAGE_DIR <dir> [DEST <prefix>] [COMPONENT <component>]]
#                     [FILES <path>[=<source>]...]
#                     [FRONTENDS <alias>=<file>...]
#                     [DEPENDS <target-or-file>...])
#
# makes <name> (".run" added when missing) in the current binary folder and
# a target <target> that builds it with ALL.
#
# STAGE_DIR: the install() rules are the file list. At build time the
# project is installed with cmake --install --prefix <dir> (one COMPONENT
# only, if given), and every file there becomes an FN of the packed
# template, its Dest the file's folder below <prefix> (default
# "[STDROOT]"). The targets of the calling directory (and DEPENDS) are
# built first; the package is made on every build.
#
# FILES: the template's FN paths are taken from these files instead. Each
# <path> is where the template's FN text expects the file, relative to the
# template; <source> (a file, or a generator expression such as
# $<TARGET_FILE:app>) is copied there. Without "=<source>", <path> is also
# the source, relative to the calling source folder.
#
# In both forms the template's UninstallCmd gets the console front-end
# when no file is there, and the launcher description lists the SDK's
# front-ends (or FRONTENDS, passed to tolva-pack as --frontend).
function(tolva_add_package target name)
  cmake_parse_arguments(P "" "TEMPLATE;STAGE_DIR;DEST;COMPONENT" "FILES;FRONTENDS;DEPENDS" ${ARGN})
  if(NOT P_TEMPLATE)
    message(FATAL_ERROR "tolva_add_package(${target}): TEMPLATE <install.xml> is required")
  endif()
  if(P_STAGE_DIR AND P_FILES)
    message(FATAL_ERROR "tolva_add_package(${target}): give STAGE_DIR or FILES, not both")
  endif()
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolva_add_package(${target}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TOLVA_PACK_EXECUTABLE OR NOT TOLVA_LAUNCHER_IMAGE)
    message(FATAL_ERROR "tolva_add_package: find_package(tolva) first")
  endif()
  if(NOT name MATCHES "\\.run$")
    string(APPEND name ".run")
  endif()
  get_filename_component(template "${P_TEMPLATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(template_name "${template}" NAME)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(pack "${TOLVA_PACK_EXECUTABLE}" -o "${out}" --launcher "${TOLVA_LAUNCHER_IMAGE}")
  foreach(front_end IN LISTS P_FRONTENDS)
    list(APPEND pack --frontend "${front_end}")
  endforeach()
  set(depend_targets)
  set(depend_files "${template}")
  foreach(item IN LISTS P_DEPENDS)
    if(TARGET "${item}")
      list(APPEND depend_targets "${item}")
    else()
      list(APPEND depend_files "${item}")
    endif()
  endforeach()

  if(P_STAGE_DIR)
    get_filename_component(stage "${P_STAGE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    if(NOT P_DEST)
      set(P_DEST "[STDROOT]")
    endif()
    set(install_args)
    if(P_COMPONENT)
      set(install_args --component "${P_COMPONENT}")
    endif()
    # What install() put there last time must not stay in the package.
    add_custom_target(${target} ALL
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
      COMMAND "${CMAKE_COMMAND}" --install "${CMAKE_BINARY_DIR}" --prefix "${stage}" ${install_args}
      COMMAND ${pack} --product "${template}" --stage "${stage}" --dest "${P_DEST}"
      DEPENDS ${depend_files}
      BYPRODUCTS "${out}"
      COMMENT "Packing ${out} from the install rules"
      VERBATIM)
    get_property(directory_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
    list(REMOVE_ITEM directory_targets ${target})
    list(APPEND depend_targets ${directory_targets})
  else()
    set(files "${CMAKE_CURRENT_BINARY_DIR}/${target}.files")
    set(copies
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${files}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${files}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${template}" "${files}/${template_name}")
    foreach(item IN LISTS P_FILES)
      string(FIND "${item}" "=" equals)
      if(equals EQUAL -1)
        set(relative "${item}")
        get_filename_component(source "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      else()
        string(SUBSTRING "${item}" 0 ${equals} relative)
        math(EXPR after "${equals} + 1")
        string(SUBSTRING "${item}" ${after} -1 source)
      endif()
      get_filename_component(folder "${files}/${relative}" DIRECTORY)
      list(APPEND copies
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${files}/${relative}")
      list(APPEND depend_files "${source}")
    endforeach()
    add_custom_command(OUTPUT "${out}"
      ${copies}
      COMMAND ${pack} --product "${files}/${template_name}"
      DEPENDS ${depend_files}
      COMMENT "Packing ${out}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${out}")
  endif()
  if(depend_targets)
    add_dependencies(${target} ${depend_targets})
  endif()
endfunction()
