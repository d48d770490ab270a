# The built-in public keys of the signature check.
#
# TELMORAX_PUBLIC_KEY_FILE names a PEM file (SubjectPublicKeyInfo, 2048-bit RSA with an exponent
# of at least 65537, 451 characters) whose key becomes the built-in one of the shipped programs;
# it may hold several such keys one after another (the current key and the next one while the
# signing key changes), and a signature then verifies under any of them.
# Without it the build makes a key pair of its own in <build>/signing-keys/ and builds its public
# half in (the demo signs with its private half); a release build (TELMORAX_RELEASE) must be given
# the publisher's key. The test programs always carry the build pair's public half, so that the
# tests, which sign with its private half, pass whatever key the shipped programs are given. A second pair, other-private.pem, is made
# for the tests of signatures by another key. No private key is ever part of the sources.

option(TELMORAX_RELEASE "A release build: TELMORAX_PUBLIC_KEY_FILE must name the publisher's key" OFF)
set(TELMORAX_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "PEM file of the publisher's public signing keys (SubjectPublicKeyInfo, RSA 2048, one or more)")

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
telmorax_public_key_fingerprints("${TELMORAX_PUBLIC_KEY_SOURCE}" "${TELMORAX_OPENSSL_CLI}"
                                 telmorax_fingerprints)
list(LENGTH telmorax_fingerprints telmorax_key_count)
set(telmorax_key_number 0)
foreach(fingerprint IN LISTS telmorax_fingerprints)
  math(EXPR telmorax_key_number "${telmorax_key_number} + 1")
  message(STATUS "Built-in public key ${telmorax_key_number} of ${telmorax_key_count} "
                 "(${TELMORAX_PUBLIC_KEY_SOURCE}): SHA-256 ${fingerprint}")
endforeach()

# Writes HEADER (a path below generated/) with the keys of the PEM texts TEXT as the constant
# NAME; SOURCE names where they come from.
function(telmorax_write_key_header text source header name)
  string(REPLACE "\n" "\\n\"\n    \"" literal "${text}")
  set(TELMORAX_PUBLIC_KEY_SOURCE "${source}")
  set(TELMORAX_KEY_CONSTANT "${name}")
  set(TELMORAX_PUBLIC_KEY_LITERAL "\"${literal}\"")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/public_key.h.in"
                 "${CMAKE_BINARY_DIR}/generated/${header}" @ONLY)
endfunction()

# The built-in keys of the shipped programs.
file(READ "${TELMORAX_PUBLIC_KEY_SOURCE}" telmorax_key_text)
telmorax_write_key_header("${telmorax_key_text}" "${TELMORAX_PUBLIC_KEY_SOURCE}"
                          telmorax/public_key.h publicKeyPem)

# Writes the key header of the test programs that carry the public halves of the build's pairs
# NAMES (build, other), one after another, as generated/test-keys/<names>/test_public_key.h, and
# sets VARIABLE in the caller to its directory.
function(telmorax_test_key_header variable)
  list(JOIN ARGN "+" set_name)
  set(text "")
  set(sources)
  foreach(name IN LISTS ARGN)
    file(READ "${TELMORAX_KEY_DIR}/${name}-public.pem" key)
    string(APPEND text "${key}")
    list(APPEND sources "${TELMORAX_KEY_DIR}/${name}-public.pem")
  endforeach()
  list(JOIN sources " and " source)
  telmorax_write_key_header("${text}" "${source}" "test-keys/${set_name}/test_public_key.h"
                            testPublicKeyPem)
  set(${variable} "${CMAKE_BINARY_DIR}/generated/test-keys/${set_name}" PARENT_SCOPE)
endfunction()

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

# Gives an executable its built-in settings, the public keys and the network time-outs:
# PRODUCTION (the configured keys and time-outs) or TEST (the build's own pair and the test
# time-outs, for the test programs). TEST KEYS NAME... gives a test program the public halves of
# the build's pairs NAME (build, other) in that order instead, as the programs of a key change.
function(telmorax_link_built_in_settings target kind)
  cmake_parse_arguments(PARSE_ARGV 2 built_in "" "" "KEYS")
  if(kind STREQUAL "PRODUCTION" AND NOT built_in_KEYS)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/settings/built_in.cpp")
  elseif(kind STREQUAL "TEST")
    if(NOT built_in_KEYS)
      set(built_in_KEYS build)
    endif()
    telmorax_test_key_header(key_directory ${built_in_KEYS})
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/test_built_in.cpp")
    target_include_directories(${target} PRIVATE "${key_directory}")
  else()
    message(FATAL_ERROR "telmorax_link_built_in_settings: PRODUCTION or TEST [KEYS NAME...], "
                        "not ${kind} ${ARGN}")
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
