# The built-in public key of the signature check.
#
# TELMORAX_PUBLIC_KEY_FILE names a PEM file (SubjectPublicKeyInfo, 2048-bit RSA, 451 characters)
# whose key becomes the built-in one. Without it the build makes a key pair of its own in
# <build>/signing-keys/ (the tests and the demo sign with its private half); a release build
# (TELMORAX_RELEASE) must be given the publisher's key. A second pair, other-private.pem, is made
# for the tests of signatures by another key. No private key is ever part of the sources.

option(TELMORAX_RELEASE "A release build: TELMORAX_PUBLIC_KEY_FILE must name the publisher's key" OFF)
set(TELMORAX_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "PEM file of the publisher's public signing key (SubjectPublicKeyInfo, RSA 2048)")

find_program(TELMORAX_OPENSSL_CLI openssl REQUIRED)
set(TELMORAX_KEY_DIR "${CMAKE_BINARY_DIR}/signing-keys")

# Makes a 2048-bit key pair as NAME-private.pem (owner-only) and NAME-public.pem unless present.
function(telmorax_make_key_pair name)
  set(private "${TELMORAX_KEY_DIR}/${name}-private.pem")
  set(public "${TELMORAX_KEY_DIR}/${name}-public.pem")
  if(EXISTS "${private}" AND EXISTS "${public}")
    return()
  endif()
  file(MAKE_DIRECTORY "${TELMORAX_KEY_DIR}")
  execute_process(
    COMMAND sh -c "umask 077 && '${TELMORAX_OPENSSL_CLI}' genrsa -out '${private}' 2048"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    execute_process(COMMAND "${TELMORAX_OPENSSL_CLI}" rsa -in "${private}" -pubout -out "${public}"
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(failed)
    message(FATAL_ERROR "could not make the key pair ${name} with ${TELMORAX_OPENSSL_CLI}")
  endif()
endfunction()

telmorax_make_key_pair(build)
telmorax_make_key_pair(other)

if(TELMORAX_PUBLIC_KEY_FILE)
  set(TELMORAX_PUBLIC_KEY_SOURCE "${TELMORAX_PUBLIC_KEY_FILE}")
elseif(TELMORAX_RELEASE)
  message(FATAL_ERROR "a release build needs the publisher's public key: "
                      "-DTELMORAX_PUBLIC_KEY_FILE=<PEM file>")
else()
  set(TELMORAX_PUBLIC_KEY_SOURCE "${TELMORAX_KEY_DIR}/build-public.pem")
endif()

file(READ "${TELMORAX_PUBLIC_KEY_SOURCE}" TELMORAX_PUBLIC_KEY_TEXT)
string(LENGTH "${TELMORAX_PUBLIC_KEY_TEXT}" length)
if(NOT length EQUAL 451
   OR NOT TELMORAX_PUBLIC_KEY_TEXT MATCHES "^-----BEGIN PUBLIC KEY-----\n"
   OR NOT TELMORAX_PUBLIC_KEY_TEXT MATCHES "\n-----END PUBLIC KEY-----\n$")
  message(FATAL_ERROR "${TELMORAX_PUBLIC_KEY_SOURCE} is not a 2048-bit RSA public key in "
                      "SubjectPublicKeyInfo PEM form (451 characters, LF line ends)")
endif()
string(REPLACE "\n" "\\n\"\n    \"" TELMORAX_PUBLIC_KEY_LITERAL "${TELMORAX_PUBLIC_KEY_TEXT}")
set(TELMORAX_PUBLIC_KEY_LITERAL "\"${TELMORAX_PUBLIC_KEY_LITERAL}\"")
configure_file("${CMAKE_CURRENT_LIST_DIR}/public_key.h.in"
               "${CMAKE_BINARY_DIR}/generated/telmorax/public_key.h" @ONLY)

# The key paths as the test programs open them (under Wine a Unix path lies on drive Z:).
if(WIN32)
  set(TELMORAX_TEST_PATH_PREFIX "Z:")
else()
  set(TELMORAX_TEST_PATH_PREFIX "")
endif()
