# The built-in public key of the signature check.
#
# TELMORAX_PUBLIC_KEY_FILE names a PEM file (SubjectPublicKeyInfo, 2048-bit RSA with an exponent
# of at least 65537, 451 characters) whose key becomes the built-in one of the shipped programs.
# Without it the build makes a key pair of its own in <build>/signing-keys/ and builds its public
# half in (the demo signs with its private half); a release build (TELMORAX_RELEASE) must be given
# the publisher's key. The test programs always carry the build pair's public half, so that the
# tests, which sign with its private half, pass whatever key the shipped programs are given. A second pair, other-private.pem, is made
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

include("${CMAKE_CURRENT_LIST_DIR}/CheckPublicKey.cmake")
telmorax_check_public_key("${TELMORAX_PUBLIC_KEY_SOURCE}" "${TELMORAX_OPENSSL_CLI}")

# Writes generated/telmorax/HEADER with the key of PEM_FILE as the constant NAME.
function(telmorax_write_key_header pem_file header name)
  file(READ "${pem_file}" text)
  string(REPLACE "\n" "\\n\"\n    \"" literal "${text}")
  set(TELMORAX_PUBLIC_KEY_SOURCE "${pem_file}")
  set(TELMORAX_KEY_CONSTANT "${name}")
  set(TELMORAX_PUBLIC_KEY_LITERAL "\"${literal}\"")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/public_key.h.in"
                 "${CMAKE_BINARY_DIR}/generated/telmorax/${header}" @ONLY)
endfunction()

# The built-in key of the shipped programs, and the key of the test programs: the build's own
# pair, whose private half the tests sign with, whatever key the shipped programs carry.
telmorax_write_key_header("${TELMORAX_PUBLIC_KEY_SOURCE}" public_key.h publicKeyPem)
telmorax_write_key_header("${TELMORAX_KEY_DIR}/build-public.pem" test_public_key.h
                          testPublicKeyPem)

# The network time-outs of the shipped programs (seconds): giving up a connection attempt, and a
# transfer (TLS handshake, head or body) during which no byte arrives. The test programs use
# their own, shorter figures.
set(TELMORAX_CONNECT_TIMEOUT_SECONDS 30 CACHE STRING "Seconds before a connection attempt is given up")
set(TELMORAX_STALL_TIMEOUT_SECONDS 60 CACHE STRING "Seconds without a byte before a transfer ends")
set(TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS 1 CACHE STRING "The connect time-out of the test programs")
set(TELMORAX_TEST_STALL_TIMEOUT_SECONDS 2 CACHE STRING "The stall time-out of the test programs")
# The connections over which the update run fetches its files side by side (1: one file at a
# time over one kept connection). The test programs take 1 and choose more per case.
set(TELMORAX_FETCH_CONNECTIONS 8 CACHE STRING "Connections of the update run's fetches")
foreach(setting TELMORAX_CONNECT_TIMEOUT_SECONDS TELMORAX_STALL_TIMEOUT_SECONDS
                TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS TELMORAX_TEST_STALL_TIMEOUT_SECONDS
                TELMORAX_FETCH_CONNECTIONS)
  if(NOT ${setting} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${setting} must be a whole number of seconds, not ${${setting}}")
  endif()
endforeach()

# Whether the shipped programs accept only signed signature lists: ON or OFF, and when left empty
# ON in a release build and OFF otherwise (the build type plays no part).
set(TELMORAX_REQUIRE_SIGNED_LIST "" CACHE STRING
    "Accept only signed signature lists: ON, OFF, or empty for ON in a release build")
if(TELMORAX_REQUIRE_SIGNED_LIST STREQUAL "")
  set(TELMORAX_REQUIRE_SIGNED_LIST_IN_FORCE ${TELMORAX_RELEASE})
elseif(TELMORAX_REQUIRE_SIGNED_LIST MATCHES "^(ON|OFF)$")
  set(TELMORAX_REQUIRE_SIGNED_LIST_IN_FORCE ${TELMORAX_REQUIRE_SIGNED_LIST})
else()
  message(FATAL_ERROR "TELMORAX_REQUIRE_SIGNED_LIST must be ON, OFF or empty, not "
                      "${TELMORAX_REQUIRE_SIGNED_LIST}")
endif()
if(TELMORAX_REQUIRE_SIGNED_LIST_IN_FORCE)
  set(telmorax_require_signed_value 1)
else()
  set(telmorax_require_signed_value 0)
endif()
message(STATUS "Only signed signature lists accepted: ${TELMORAX_REQUIRE_SIGNED_LIST_IN_FORCE}")

# Gives an executable its built-in settings, the public key and the network time-outs:
# PRODUCTION (the configured key and time-outs) or TEST (the build's own pair and the test
# time-outs, for the test programs).
function(telmorax_link_built_in_settings target kind)
  if(kind STREQUAL "PRODUCTION")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/built_in.cpp")
  elseif(kind STREQUAL "TEST")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/test_built_in.cpp")
  else()
    message(FATAL_ERROR "telmorax_link_built_in_settings: PRODUCTION or TEST, not ${kind}")
  endif()
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
  target_compile_definitions(${target} PRIVATE
    TELMORAX_CONNECT_TIMEOUT_SECONDS=${TELMORAX_CONNECT_TIMEOUT_SECONDS}
    TELMORAX_STALL_TIMEOUT_SECONDS=${TELMORAX_STALL_TIMEOUT_SECONDS}
    TELMORAX_FETCH_CONNECTIONS=${TELMORAX_FETCH_CONNECTIONS}
    TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS=${TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS}
    TELMORAX_TEST_STALL_TIMEOUT_SECONDS=${TELMORAX_TEST_STALL_TIMEOUT_SECONDS}
    TELMORAX_REQUIRE_SIGNED_LIST=${telmorax_require_signed_value})
endfunction()

# The key paths as the test programs open them (under Wine a Unix path lies on drive Z:).
if(WIN32)
  set(TELMORAX_TEST_PATH_PREFIX "Z:")
else()
  set(TELMORAX_TEST_PATH_PREFIX "")
endif()
