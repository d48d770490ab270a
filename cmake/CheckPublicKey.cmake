# The check of a public signing key before the build takes it as the built-in one: a PEM text of
# 451 characters in SubjectPublicKeyInfo form, an RSA key with a modulus of 2048 bits and a public
# exponent of at least 65537. The signature check compares the beginning of the recovered message
# only, which is safe with such an exponent; with a small one (3) a signature for any content
# could be made from the public key alone.
#
# include() it and call telmorax_check_public_key(FILE OPENSSL), or run it as a script:
#   cmake -DKEY=FILE -DOPENSSL=openssl -P CheckPublicKey.cmake

# Stops the configuration with a message when FILE is not a key the build may take.
function(telmorax_check_public_key file openssl)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the public key file ${file} does not exist")
  endif()
  file(READ "${file}" text)
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 451
     OR NOT text MATCHES "^-----BEGIN PUBLIC KEY-----\n"
     OR NOT text MATCHES "\n-----END PUBLIC KEY-----\n$")
    message(FATAL_ERROR "${file} is not a 2048-bit RSA public key in SubjectPublicKeyInfo PEM "
                        "form (451 characters, LF line ends)")
  endif()
  execute_process(COMMAND "${openssl}" rsa -pubin -in "${file}" -noout -text
                  RESULT_VARIABLE failed OUTPUT_VARIABLE description ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${file} is not an RSA public key that ${openssl} can read")
  endif()
  if(NOT description MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    message(FATAL_ERROR "${openssl} did not tell the modulus size of ${file}")
  endif()
  set(bits "${CMAKE_MATCH_1}")
  if(NOT bits EQUAL 2048)
    message(FATAL_ERROR "the public key ${file} has a modulus of ${bits} bits; the signature "
                        "check needs 2048 bits")
  endif()
  if(NOT description MATCHES "Exponent: ([0-9]+)")
    message(FATAL_ERROR "${openssl} did not tell the public exponent of ${file}")
  endif()
  set(exponent "${CMAKE_MATCH_1}")
  string(LENGTH "${exponent}" digits)
  # Compared as text: an exponent may exceed CMake's integers.
  if(digits LESS 5 OR (digits EQUAL 5 AND exponent STRLESS "65537"))
    message(FATAL_ERROR "the public key ${file} has the public exponent ${exponent}; the "
                        "signature check needs an exponent of at least 65537 (a smaller one lets "
                        "signatures be forged from the public key alone)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KEY)
  if(NOT DEFINED OPENSSL)
    set(OPENSSL openssl)
  endif()
  telmorax_check_public_key("${KEY}" "${OPENSSL}")
  message(STATUS "the public key ${KEY} can be built in")
endif()
