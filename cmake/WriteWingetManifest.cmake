# Writes the package manifest: the texts the configure step prepared (WingetManifest.cmake),
# with the SHA-256 of the final setup in place of <SHA256>. Run by the build:
#   cmake -DSETUP=.../yuxa-setup.exe -DTEXTS=.../winget-texts -DOUT=.../winget -P WriteWingetManifest.cmake
file(SHA256 "${SETUP}" sha256)
string(TOUPPER "${sha256}" sha256)
file(REMOVE_RECURSE "${OUT}")
file(GLOB texts "${TEXTS}/*.yaml")
foreach(text IN LISTS texts)
  file(READ "${text}" content)
  get_filename_component(name "${text}" NAME)
  if(name MATCHES "\\.installer\\.yaml$")
    string(REPLACE "<SHA256>" "${sha256}" content "${content}")
  endif()
  file(WRITE "${OUT}/${name}" "${content}")
endforeach()
