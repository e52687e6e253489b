# Optional Authenticode signing. Each executable is signed in place right after it is linked,
# so the uninstaller is signed before the setup embeds it, and the setup, linked last, is
# signed last; then the build checks the signature it got (SignFile.cmake).
#
# Four ways to sign: a PKCS#12 file; a certificate with its key file; a certificate with a key
# that never leaves a token or an HSM, named by a pkcs11: URI (RFC 7512) and reached through
# the token's PKCS#11 module; or a command of the publisher's own (a signing service's client)
# that signs the file in place.
#
# The password or PIN is never a setting: the cache holds only the name of a file that contains
# it, or the name of an environment variable that the signing step reads at build time.

set(YUXA_SIGN_PKCS12 "" CACHE FILEPATH "Sign with this PKCS#12 file (.pfx, .p12)")
set(YUXA_SIGN_CERT "" CACHE FILEPATH
    "Sign with this certificate chain (PEM or DER, the signing certificate first), with YUXA_SIGN_KEY; with YUXA_SIGN_COMMAND, the certificate it must sign with")
# A string, not a path: CMake would make a pkcs11: URI given on the command line into a path.
set(YUXA_SIGN_KEY "" CACHE STRING "The private key of YUXA_SIGN_CERT: a key file, or a pkcs11: URI of a key on a token")
set(YUXA_SIGN_PKCS11_MODULE "" CACHE FILEPATH "The PKCS#11 module of the token that holds the key YUXA_SIGN_KEY names")
set(YUXA_SIGN_COMMAND "" CACHE STRING "Sign with this command, which gets the path of each program to sign as its last argument")
set(YUXA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the password of the PKCS#12 file or of the key, or the token's PIN")
set(YUXA_SIGN_PASSWORD_ENV "" CACHE STRING "The name of an environment variable holding that password or PIN at build time")
set(YUXA_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 time-stamp server (empty: no time stamp)")

# A build asked to sign that stops here leaves no setup: one of an earlier build would pass
# for this one.
function(signing_fault text)
  file(REMOVE "${CMAKE_BINARY_DIR}/yuxa-setup.exe")
  message(FATAL_ERROR " signing: ${text}")
endfunction()

set(yuxa_signing OFF)
if(YUXA_SIGN_KEY MATCHES "^pkcs11:.*[?&;][Pp][Ii][Nn]-[Vv][Aa][Ll][Uu][Ee]=")
  # The configure step saves the cache even when it stops here: the PIN must not stay in it.
  set(YUXA_SIGN_KEY "" CACHE STRING "" FORCE)
  signing_fault("YUXA_SIGN_KEY: the URI holds a PIN (pin-value): the PIN goes in YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV")
elseif(YUXA_SIGN_COMMAND)
  if(YUXA_SIGN_PKCS12 OR YUXA_SIGN_KEY OR YUXA_SIGN_PKCS11_MODULE)
    signing_fault("YUXA_SIGN_COMMAND signs by itself: give it without YUXA_SIGN_PKCS12, YUXA_SIGN_KEY or YUXA_SIGN_PKCS11_MODULE")
  endif()
  if(YUXA_SIGN_PASSWORD_FILE OR YUXA_SIGN_PASSWORD_ENV)
    signing_fault("YUXA_SIGN_COMMAND takes no password setting: the command finds its own credentials")
  endif()
  if(YUXA_SIGN_CERT)
    check_file_present(YUXA_SIGN_CERT "${YUXA_SIGN_CERT}")
  endif()
  set(yuxa_signing ON)
elseif(YUXA_SIGN_PKCS12 AND (YUXA_SIGN_CERT OR YUXA_SIGN_KEY OR YUXA_SIGN_PKCS11_MODULE))
  signing_fault("give either YUXA_SIGN_PKCS12 or YUXA_SIGN_CERT with YUXA_SIGN_KEY, not both")
elseif(YUXA_SIGN_PKCS12)
  check_file_present(YUXA_SIGN_PKCS12 "${YUXA_SIGN_PKCS12}")
  if(NOT YUXA_SIGN_PASSWORD_FILE AND NOT YUXA_SIGN_PASSWORD_ENV)
    signing_fault("YUXA_SIGN_PKCS12 needs YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV")
  endif()
  set(yuxa_signing ON)
elseif(YUXA_SIGN_CERT OR YUXA_SIGN_KEY OR YUXA_SIGN_PKCS11_MODULE)
  if(NOT YUXA_SIGN_CERT OR NOT YUXA_SIGN_KEY)
    signing_fault("YUXA_SIGN_CERT and YUXA_SIGN_KEY go together")
  endif()
  check_file_present(YUXA_SIGN_CERT "${YUXA_SIGN_CERT}")
  if(YUXA_SIGN_PKCS11_MODULE)
    check_file_present(YUXA_SIGN_PKCS11_MODULE "${YUXA_SIGN_PKCS11_MODULE}")
    if(NOT YUXA_SIGN_KEY MATCHES "^pkcs11:")
      signing_fault("YUXA_SIGN_KEY: \"${YUXA_SIGN_KEY}\": not a pkcs11: URI, which YUXA_SIGN_PKCS11_MODULE needs")
    endif()
    if(NOT YUXA_SIGN_PASSWORD_FILE AND NOT YUXA_SIGN_PASSWORD_ENV)
      signing_fault("YUXA_SIGN_PKCS11_MODULE needs YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV (the token's PIN)")
    endif()
  elseif(YUXA_SIGN_KEY MATCHES "^pkcs11:")
    signing_fault("YUXA_SIGN_KEY: a pkcs11: URI needs YUXA_SIGN_PKCS11_MODULE, the token's module")
  else()
    check_file_present(YUXA_SIGN_KEY "${YUXA_SIGN_KEY}")
  endif()
  set(yuxa_signing ON)
elseif(YUXA_SIGN_PASSWORD_FILE OR YUXA_SIGN_PASSWORD_ENV OR YUXA_SIGN_TIMESTAMP_URL)
  signing_fault("a password or time-stamp setting without YUXA_SIGN_PKCS12, YUXA_SIGN_CERT or YUXA_SIGN_COMMAND")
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
  # osslsigncode signs, time-stamps and checks; openssl reads the certificates for the check.
  find_program(YUXA_OSSLSIGNCODE osslsigncode)
  if(NOT YUXA_OSSLSIGNCODE)
    signing_fault("osslsigncode not found (on Debian: apt-get install osslsigncode)")
  endif()
  find_program(YUXA_OPENSSL openssl)
  if(NOT YUXA_OPENSSL)
    signing_fault("openssl not found (on Debian: apt-get install openssl)")
  endif()
  # The executables are linked again, and so signed again, whenever a signing setting or
  # one of the signing files changes.
  set(yuxa_signing_inputs "${YUXA_SIGN_PKCS12};${YUXA_SIGN_CERT};${YUXA_SIGN_PKCS11_MODULE};${YUXA_SIGN_PASSWORD_FILE}")
  if(NOT YUXA_SIGN_KEY MATCHES "^pkcs11:")
    list(APPEND yuxa_signing_inputs "${YUXA_SIGN_KEY}")
  endif()
  list(REMOVE_ITEM yuxa_signing_inputs "")
endif()
set(yuxa_signing_settings "${CMAKE_BINARY_DIR}/signing-settings.txt")
file(CONFIGURE OUTPUT "${yuxa_signing_settings}" CONTENT
  "${yuxa_signing}\n${YUXA_SIGN_PKCS12}\n${YUXA_SIGN_CERT}\n${YUXA_SIGN_KEY}\n${YUXA_SIGN_PKCS11_MODULE}\n${YUXA_SIGN_COMMAND}\n${YUXA_SIGN_PASSWORD_FILE}\n${YUXA_SIGN_PASSWORD_ENV}\n${YUXA_SIGN_TIMESTAMP_URL}\n"
  @ONLY)

# Signs the target's file after every link (when signing is on). A pkcs11: URI and a command
# may hold semicolons, which a custom command's argument would otherwise split at. The setup
# lies beside each signed program (named by path: naming its target would make the uninstaller
# depend on it), and a failed signing removes it.
function(yuxa_sign target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${yuxa_signing_settings};${yuxa_signing_inputs}")
  if(NOT yuxa_signing)
    return()
  endif()
  string(REPLACE ";" "$<SEMICOLON>" key "${YUXA_SIGN_KEY}")
  string(REPLACE ";" "$<SEMICOLON>" command "${YUXA_SIGN_COMMAND}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DOSSLSIGNCODE=${YUXA_OSSLSIGNCODE}" "-DOPENSSL=${YUXA_OPENSSL}"
            "-DFILE=$<TARGET_FILE:${target}>" "-DSETUP=$<TARGET_FILE_DIR:${target}>/yuxa-setup.exe"
            "-DPKCS12=${YUXA_SIGN_PKCS12}" "-DCERT=${YUXA_SIGN_CERT}" "-DKEY=${key}"
            "-DPKCS11_MODULE=${YUXA_SIGN_PKCS11_MODULE}" "-DSIGN_COMMAND=${command}"
            "-DPASSWORD_FILE=${YUXA_SIGN_PASSWORD_FILE}" "-DPASSWORD_ENV=${YUXA_SIGN_PASSWORD_ENV}"
            "-DTIMESTAMP_URL=${YUXA_SIGN_TIMESTAMP_URL}" "-DDESCRIPTION=YUXA 客户端" "-DHOME_URL=${YUXA_HOME_URL}"
            -P "${CMAKE_SOURCE_DIR}/cmake/SignFile.cmake"
    COMMENT "Signing ${target}.exe"
    VERBATIM)
endfunction()
