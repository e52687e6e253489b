# Optional Authenticode signing with osslsigncode. Each executable is signed in place right
# after it is linked, so the uninstaller is signed before the setup embeds it, and the
# setup, linked last, is signed last.
#
# The password is never a setting: the cache holds only the name of a file that contains it,
# or the name of an environment variable that the signing step reads at build time.

set(YUXA_SIGN_PKCS12 "" CACHE FILEPATH "Sign with this PKCS#12 file (.pfx, .p12)")
set(YUXA_SIGN_CERT "" CACHE FILEPATH "Sign with this certificate chain (PEM or DER), with YUXA_SIGN_KEY")
set(YUXA_SIGN_KEY "" CACHE FILEPATH "The private key of YUXA_SIGN_CERT")
set(YUXA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the password of the PKCS#12 file or of the key")
set(YUXA_SIGN_PASSWORD_ENV "" CACHE STRING "The name of an environment variable holding that password at build time")
set(YUXA_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 time-stamp server (empty: no time stamp)")

function(signing_fault text)
  message(FATAL_ERROR " signing: ${text}")
endfunction()

set(yuxa_signing OFF)
if(YUXA_SIGN_PKCS12 AND (YUXA_SIGN_CERT OR YUXA_SIGN_KEY))
  signing_fault("give either YUXA_SIGN_PKCS12 or YUXA_SIGN_CERT with YUXA_SIGN_KEY, not both")
elseif(YUXA_SIGN_PKCS12)
  check_file_present(YUXA_SIGN_PKCS12 "${YUXA_SIGN_PKCS12}")
  if(NOT YUXA_SIGN_PASSWORD_FILE AND NOT YUXA_SIGN_PASSWORD_ENV)
    signing_fault("YUXA_SIGN_PKCS12 needs YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV")
  endif()
  set(yuxa_signing ON)
elseif(YUXA_SIGN_CERT OR YUXA_SIGN_KEY)
  if(NOT YUXA_SIGN_CERT OR NOT YUXA_SIGN_KEY)
    signing_fault("YUXA_SIGN_CERT and YUXA_SIGN_KEY go together")
  endif()
  check_file_present(YUXA_SIGN_CERT "${YUXA_SIGN_CERT}")
  check_file_present(YUXA_SIGN_KEY "${YUXA_SIGN_KEY}")
  set(yuxa_signing ON)
elseif(YUXA_SIGN_PASSWORD_FILE OR YUXA_SIGN_PASSWORD_ENV OR YUXA_SIGN_TIMESTAMP_URL)
  signing_fault("a password or time-stamp setting without YUXA_SIGN_PKCS12 or YUXA_SIGN_CERT")
endif()

if(yuxa_signing)
  if(YUXA_SIGN_PASSWORD_FILE AND YUXA_SIGN_PASSWORD_ENV)
    signing_fault("give either YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV, not both")
  endif()
  if(YUXA_SIGN_PASSWORD_FILE)
    check_file_present(YUXA_SIGN_PASSWORD_FILE "${YUXA_SIGN_PASSWORD_FILE}")
  endif()
  if(YUXA_SIGN_PASSWORD_ENV AND NOT YUXA_SIGN_PASSWORD_ENV MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    signing_fault("YUXA_SIGN_PASSWORD_ENV: \"${YUXA_SIGN_PASSWORD_ENV}\": not an environment variable name")
  endif()
  if(YUXA_SIGN_TIMESTAMP_URL)
    check_url(YUXA_SIGN_TIMESTAMP_URL "${YUXA_SIGN_TIMESTAMP_URL}")
  endif()
  find_program(YUXA_OSSLSIGNCODE osslsigncode)
  if(NOT YUXA_OSSLSIGNCODE)
    signing_fault("osslsigncode not found (on Debian: apt-get install osslsigncode)")
  endif()
  # The executables are linked again, and so signed again, whenever a signing setting or
  # one of the signing files changes.
  set(yuxa_signing_inputs "${YUXA_SIGN_PKCS12};${YUXA_SIGN_CERT};${YUXA_SIGN_KEY};${YUXA_SIGN_PASSWORD_FILE}")
  list(REMOVE_ITEM yuxa_signing_inputs "")
endif()
set(yuxa_signing_settings "${CMAKE_BINARY_DIR}/signing-settings.txt")
file(CONFIGURE OUTPUT "${yuxa_signing_settings}" CONTENT
  "${yuxa_signing}\n${YUXA_SIGN_PKCS12}\n${YUXA_SIGN_CERT}\n${YUXA_SIGN_KEY}\n${YUXA_SIGN_PASSWORD_FILE}\n${YUXA_SIGN_PASSWORD_ENV}\n${YUXA_SIGN_TIMESTAMP_URL}\n"
  @ONLY)

# Signs the target's file after every link (when signing is on).
function(yuxa_sign target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${yuxa_signing_settings};${yuxa_signing_inputs}")
  if(NOT yuxa_signing)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOSSLSIGNCODE=${YUXA_OSSLSIGNCODE}" "-DFILE=$<TARGET_FILE:${target}>"
            "-DPKCS12=${YUXA_SIGN_PKCS12}" "-DCERT=${YUXA_SIGN_CERT}" "-DKEY=${YUXA_SIGN_KEY}"
            "-DPASSWORD_FILE=${YUXA_SIGN_PASSWORD_FILE}" "-DPASSWORD_ENV=${YUXA_SIGN_PASSWORD_ENV}"
            "-DTIMESTAMP_URL=${YUXA_SIGN_TIMESTAMP_URL}" "-DDESCRIPTION=YUXA 客户端" "-DHOME_URL=${YUXA_HOME_URL}"
            -P "${CMAKE_SOURCE_DIR}/cmake/SignFile.cmake"
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
