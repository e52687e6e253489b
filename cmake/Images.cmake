# yuxa_images(OUT_SOURCE NAME APP UNINSTALLER ICON)
#
# A copy of src/images.S, named NAME.S in the current binary folder, assembled as the setup
# build (`setup` defined) around the three given files; OUT_SOURCE receives its path for
# add_executable. Each setup-like program assembles a copy of its own, so that only the
# programs whose images change are rebuilt, and a change of any of the three files
# reassembles it (files read by .incbin are not in the compiler's dependency list).
function(yuxa_images out_source name app uninstaller icon)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.S")
  configure_file("${PROJECT_SOURCE_DIR}/src/images.S" "${source}" COPYONLY)
  set_source_files_properties("${source}" PROPERTIES
    OBJECT_DEPENDS "${app};${uninstaller};${icon}"
    COMPILE_DEFINITIONS "setup;APP_IMAGE=\"${app}\";UNINSTALLER_IMAGE=\"${uninstaller}\";SETUP_ICON=\"${icon}\"")
  set(${out_source} "${source}" PARENT_SCOPE)
endfunction()
