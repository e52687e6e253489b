# The setup and the uninstaller carry no application manifest. MSYS2's GCC adds
# default-manifest.o to every executable it links (its specs take the file whenever it
# exists; Debian's cross compiler ships none), and no option turns that off. So the link
# uses the compiler's own end-file spec with that object taken out, through a specs file
# (-specs= overrides the built-in specs).
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpspecs
                OUTPUT_VARIABLE specs RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0 AND specs MATCHES "\\*endfile:\n([^\n]*default-manifest[^\n]*)")
  string(REGEX REPLACE "%{!shared:%:if-exists\\(default-manifest\\.o%s\\)}|%:if-exists\\(default-manifest\\.o%s\\)|default-manifest\\.o%s"
         "" endfile "${CMAKE_MATCH_1}")
  set(YUXA_NO_MANIFEST_SPECS "${CMAKE_BINARY_DIR}/no-manifest.specs")
  file(CONFIGURE OUTPUT "${YUXA_NO_MANIFEST_SPECS}" CONTENT "*endfile:\n${endfile}\n\n")
  add_link_options("-specs=${YUXA_NO_MANIFEST_SPECS}")
endif()
