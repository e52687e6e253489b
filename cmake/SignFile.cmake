# Signs one executable in place, then checks the signature it got; run by the build after each link:
#   cmake -DOSSLSIGNCODE=... -DOPENSSL=... -DFILE=... -DSETUP=...
#         (-DPKCS12=... | -DCERT=... -DKEY=FILE | -DCERT=... -DKEY=pkcs11:URI -DPKCS11_MODULE=...
#          | -DSIGN_COMMAND=... [-DCERT=...])
#         [-DPASSWORD_FILE=... | -DPASSWORD_ENV=NAME] [-DTIMESTAMP_URL=...]
#         [-DDESCRIPTION=...] [-DHOME_URL=...] -P SignFile.cmake
# The password or PIN reaches osslsigncode only through -readpass, never on a command line.
# A failure ends with one line naming the program and the cause, and removes the file and the
# setup (SETUP), so that the next build links and signs them again instead of taking an
# unsigned file, or the setup of an earlier build, for a signed one.

get_filename_component(name "${FILE}" NAME)
set(signed "${FILE}.signed")
# A folder only the owner may enter, made private before anything is written in it: the
# password file and the check's files.
set(private_dir "${FILE}.signing")
file(REMOVE "${signed}")
file(REMOVE_RECURSE "${private_dir}")
file(MAKE_DIRECTORY "${private_dir}")
file(CHMOD "${private_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Shows what the last tool printed (tool_output), then stops with the one line.
function(fail cause)
  file(REMOVE_RECURSE "${private_dir}")
  file(REMOVE "${signed}" "${FILE}" "${SETUP}")
  string(STRIP "${tool_output}" shown)
  if(NOT shown STREQUAL "")
    message(NOTICE "${shown}")
  endif()
  message(FATAL_ERROR " signing ${name}: ${cause}")
endfunction()

# Runs osslsigncode; status and tool_output in the caller. The signing itself calls it directly:
# a pkcs11: URI holds semicolons, which stay inside its argument only when the escaped list
# is expanded once, in the call.
macro(run_osslsigncode)
  execute_process(COMMAND "${OSSLSIGNCODE}" ${ARGV} RESULT_VARIABLE status
                  OUTPUT_VARIABLE tool_output ERROR_VARIABLE tool_output)
endmacro()

# The cause of a failed signing or time-stamping, from what osslsigncode printed.
function(osslsigncode_failure)
  if(tool_output MATCHES "PIN incorrect")
    fail("the token refused the PIN (YUXA_SIGN_PASSWORD_FILE or YUXA_SIGN_PASSWORD_ENV)")
  elseif(tool_output MATCHES "PIN locked")
    fail("the token's PIN is locked")
  elseif(tool_output MATCHES "Unable to load (PKCS#11 )?module")
    fail("the PKCS#11 module ${PKCS11_MODULE} (YUXA_SIGN_PKCS11_MODULE) cannot be loaded")
  elseif(tool_output MATCHES "load 'pkcs11' engine")
    fail("osslsigncode cannot load OpenSSL's pkcs11 engine (on Debian: apt-get install libengine-pkcs11-openssl)")
  elseif(tool_output MATCHES "No matching initialized token")
    fail("no token that YUXA_SIGN_KEY names is present: is it plugged in?")
  elseif(tool_output MATCHES "private key was not found")
    fail("the token holds no private key that YUXA_SIGN_KEY names")
  elseif(tool_output MATCHES "key values mismatch")
    fail("YUXA_SIGN_CERT is not the certificate of the key")
  elseif(tool_output MATCHES "timestamping failed")
    fail("the time-stamp server ${TIMESTAMP_URL} (YUXA_SIGN_TIMESTAMP_URL) gave no time stamp")
  endif()
  fail("osslsigncode failed (above)")
endfunction()

set(readpass)
if(PASSWORD_FILE)
  set(readpass -readpass "${PASSWORD_FILE}")
elseif(PASSWORD_ENV)
  if(NOT DEFINED ENV{${PASSWORD_ENV}})
    fail("the environment variable ${PASSWORD_ENV} (YUXA_SIGN_PASSWORD_ENV) is not set")
  endif()
  file(TOUCH "${private_dir}/password")
  file(CHMOD "${private_dir}/password" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE "${private_dir}/password" "$ENV{${PASSWORD_ENV}}")
  set(readpass -readpass "${private_dir}/password")
endif()

if(SIGN_COMMAND)
  # Split into words as a shell would, but run without one: the path is an argument of its
  # own, whatever characters it holds.
  separate_arguments(command NATIVE_COMMAND "${SIGN_COMMAND}")
  execute_process(COMMAND ${command} "${FILE}" RESULT_VARIABLE status)
  if(status MATCHES "^[0-9]+$" AND NOT status EQUAL 0)
    fail("YUXA_SIGN_COMMAND exited with ${status}")
  elseif(NOT status EQUAL 0)
    fail("YUXA_SIGN_COMMAND could not run: ${status}")
  endif()
  if(TIMESTAMP_URL)
    run_osslsigncode(add -ts "${TIMESTAMP_URL}" -in "${FILE}" -out "${signed}")
    if(NOT status EQUAL 0 OR NOT EXISTS "${signed}")
      osslsigncode_failure()
    endif()
    file(RENAME "${signed}" "${FILE}")
  endif()
else()
  set(args sign -h sha256)
  if(PKCS12)
    list(APPEND args -pkcs12 "${PKCS12}")
  else()
    if(PKCS11_MODULE)
      list(APPEND args -pkcs11module "${PKCS11_MODULE}")
    endif()
    string(REPLACE ";" "\\;" key "${KEY}")
    list(APPEND args -certs "${CERT}" -key "${key}")
  endif()
  list(APPEND args ${readpass})
  # The signing time is the only thing in the signature that changes from one signing to the
  # next (an RSA signature is the same for the same data): SOURCE_DATE_EPOCH pins it.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      fail("SOURCE_DATE_EPOCH: \"$ENV{SOURCE_DATE_EPOCH}\": not a number of seconds")
    endif()
    list(APPEND args -time "$ENV{SOURCE_DATE_EPOCH}")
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
  execute_process(COMMAND "${OSSLSIGNCODE}" ${args} -in "${FILE}" -out "${signed}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE tool_output ERROR_VARIABLE tool_output)
  if(NOT status EQUAL 0 OR NOT EXISTS "${signed}")
    osslsigncode_failure()
  endif()
  file(RENAME "${signed}" "${FILE}")
endif()

# The check: the file's digest matches its signature, the signer is the first certificate of
# CERT when one is given, and the signature verifies. osslsigncode verifies a signature only
# through a chain up to a certificate it trusts; which authorities to trust is Windows'
# judgement, not this check's, so it trusts the certificates given and those the signature
# carries, and skips the time stamp (its server's chain) and the revocation lists (which it
# would fetch). A signing certificate given and carried without its issuer leaves no chain to
# verify the signature through: then the digest and the signer are what is checked.
set(tool_output)
run_osslsigncode(extract-signature -pem -in "${FILE}" -out "${private_dir}/signature.pem")
if(NOT status EQUAL 0)
  if(tool_output MATCHES "No signature found")
    fail("it is not signed")
  endif()
  fail("its signature cannot be read")
endif()
execute_process(COMMAND "${OPENSSL}" pkcs7 -print_certs -in "${private_dir}/signature.pem"
                OUTPUT_VARIABLE carried ERROR_VARIABLE tool_output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("the certificates of its signature cannot be read")
endif()
set(given)
if(CERT)
  execute_process(COMMAND "${OPENSSL}" storeutl -certs "${CERT}"
                  OUTPUT_VARIABLE given ERROR_VARIABLE tool_output RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT given MATCHES "BEGIN CERTIFICATE")
    fail("no certificate can be read from ${CERT} (YUXA_SIGN_CERT)")
  endif()
endif()
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${given}${carried}")
set(leaf_hash)
set(index 0)
foreach(cert IN LISTS certs)
  file(WRITE "${private_dir}/${index}.pem" "${cert}\n")
  execute_process(COMMAND "${OPENSSL}" x509 -in "${private_dir}/${index}.pem" -addtrust anyExtendedKeyUsage -trustout
                  OUTPUT_VARIABLE trusted ERROR_VARIABLE tool_output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("openssl cannot read a certificate of the check")
  endif()
  file(APPEND "${private_dir}/trusted.pem" "${trusted}")
  if(CERT AND index EQUAL 0)
    execute_process(COMMAND "${OPENSSL}" x509 -in "${private_dir}/0.pem" -outform DER -out "${private_dir}/signer.der"
                    ERROR_VARIABLE tool_output RESULT_VARIABLE status)
    file(SHA256 "${private_dir}/signer.der" signer)
    set(leaf_hash -require-leaf-hash "sha256:${signer}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
run_osslsigncode(verify -in "${FILE}" -CAfile "${private_dir}/trusted.pem" -ignore-cdp -ignore-timestamp ${leaf_hash})
if(tool_output MATCHES "MISMATCH")
  fail("its digest does not match its signature: the file changed after it was signed")
elseif(tool_output MATCHES "Leaf hash match: failed")
  string(REGEX MATCH "Subject: ([^\n]*)" subject "${tool_output}")
  fail("it is signed by ${CMAKE_MATCH_1}, not by the certificate of YUXA_SIGN_CERT")
elseif(NOT status EQUAL 0)
  if(NOT tool_output MATCHES "Error: unable to get (local )?issuer certificate"
     OR (CERT AND NOT tool_output MATCHES "Leaf hash match: ok"))
    fail("its signature does not verify")
  endif()
endif()
file(REMOVE_RECURSE "${private_dir}")
