# Signs one executable in place with osslsigncode; run by the build after each link:
#   cmake -DOSSLSIGNCODE=... -DFILE=... (-DPKCS12=... | -DCERT=... -DKEY=...)
#         [-DPASSWORD_FILE=... | -DPASSWORD_ENV=NAME] [-DTIMESTAMP_URL=...]
#         [-DDESCRIPTION=...] [-DHOME_URL=...] -P SignFile.cmake
# The password reaches osslsigncode only through -readpass, never on a command line.
# A signing failure removes the unsigned file, so that the next build links and signs it
# again instead of taking it for done.

set(signed "${FILE}.signed")
set(private_dir "${FILE}.password")
file(REMOVE "${signed}")
file(REMOVE_RECURSE "${private_dir}")

function(fail text)
  file(REMOVE_RECURSE "${private_dir}")
  file(REMOVE "${signed}" "${FILE}")
  message(FATAL_ERROR " signing ${FILE}: ${text}")
endfunction()

set(args sign -h sha256)
if(PKCS12)
  list(APPEND args -pkcs12 "${PKCS12}")
else()
  list(APPEND args -certs "${CERT}" -key "${KEY}")
endif()

if(PASSWORD_FILE)
  list(APPEND args -readpass "${PASSWORD_FILE}")
elseif(PASSWORD_ENV)
  if(NOT DEFINED ENV{${PASSWORD_ENV}})
    fail("the environment variable ${PASSWORD_ENV} (YUXA_SIGN_PASSWORD_ENV) is not set")
  endif()
  # A folder only the owner may enter, made private before the file exists in it, then
  # removed whatever happens.
  file(MAKE_DIRECTORY "${private_dir}")
  file(CHMOD "${private_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(TOUCH "${private_dir}/password")
  file(CHMOD "${private_dir}/password" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE "${private_dir}/password" "$ENV{${PASSWORD_ENV}}")
  list(APPEND args -readpass "${private_dir}/password")
endif()

if(DESCRIPTION)
  list(APPEND args -n "${DESCRIPTION}")
endif()
if(HOME_URL)
  list(APPEND args -i "${HOME_URL}")
endif()
if(TIMESTAMP_URL)
  list(APPEND args -ts "${TIMESTAMP_URL}")
endif()

execute_process(COMMAND "${OSSLSIGNCODE}" ${args} -in "${FILE}" -out "${signed}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${private_dir}")
if(NOT status EQUAL 0 OR NOT EXISTS "${signed}")
  string(STRIP "${output}" output)
  fail("osslsigncode failed:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
