# The check of the public signing keys before the build takes them as the built-in ones: a file
# of one PEM key or of several one after another (as `cat current.pem next.pem` writes them),
# each a PEM text of 451 characters in SubjectPublicKeyInfo form, an RSA key with a modulus of
# 2048 bits and a public exponent of at least 65537. The signature check compares the beginning of
# the recovered message only, which is safe with such an exponent; with a small one (3) a
# signature for any content could be made from the public key alone.
#
# include() it and call telmorax_check_public_key(FILE OPENSSL) and
# telmorax_public_key_fingerprints(FILE OPENSSL VARIABLE), or run it as a script, which checks
# the file and prints the SHA-256 fingerprint of each key:
#   cmake -DKEY=FILE -DOPENSSL=openssl -P CheckPublicKey.cmake

# Sets VARIABLE in the caller to the list of the key texts of FILE (a PEM text holds no ";"): one per
# "-----BEGIN PUBLIC KEY-----", from it up to the next one (the first from the file's
# beginning), or the whole text when it holds that line at most once.
function(telmorax_public_key_texts file variable)
  file(READ "${file}" text)
  set(marker "-----BEGIN PUBLIC KEY-----")
  string(LENGTH "${marker}" marker_length)
  set(starts)
  set(offset 0)
  set(rest "${text}")
  string(FIND "${rest}" "${marker}" at)
  while(at GREATER -1)
    math(EXPR position "${offset} + ${at}")
    list(APPEND starts ${position})
    math(EXPR skip "${at} + ${marker_length}")
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    math(EXPR offset "${offset} + ${skip}")
    string(FIND "${rest}" "${marker}" at)
  endwhile()
  list(LENGTH starts count)
  if(count LESS 2)
    set(${variable} "${text}" PARENT_SCOPE)
    return()
  endif()
  # A CMake list: a PEM text holds no ";".
  list(REMOVE_AT starts 0)
  string(LENGTH "${text}" total)
  list(APPEND starts ${total})
  set(keys)
  set(begin 0)
  foreach(end IN LISTS starts)
    math(EXPR length "${end} - ${begin}")
    string(SUBSTRING "${text}" ${begin} ${length} key)
    list(APPEND keys "${key}")
    set(begin ${end})
  endforeach()
  set(${variable} "${keys}" PARENT_SCOPE)
endfunction()

# Stops the configuration with a message when the key TEXT is not one the build may take.
# SUBJECT names it at the start of a message, PHRASE within one.
function(telmorax_check_one_public_key text subject phrase openssl)
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 451
     OR NOT text MATCHES "^-----BEGIN PUBLIC KEY-----\n"
     OR NOT text MATCHES "\n-----END PUBLIC KEY-----\n$")
    message(FATAL_ERROR "${subject} is not a 2048-bit RSA public key in SubjectPublicKeyInfo PEM "
                        "form (451 characters, LF line ends)")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${text}"
                  COMMAND "${openssl}" rsa -pubin -noout -text
                  RESULT_VARIABLE failed OUTPUT_VARIABLE description ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${subject} is not an RSA public key that ${openssl} can read")
  endif()
  if(NOT description MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    message(FATAL_ERROR "${openssl} did not tell the modulus size of ${subject}")
  endif()
  set(bits "${CMAKE_MATCH_1}")
  if(NOT bits EQUAL 2048)
    message(FATAL_ERROR "${phrase} has a modulus of ${bits} bits; the signature "
                        "check needs 2048 bits")
  endif()
  if(NOT description MATCHES "Exponent: ([0-9]+)")
    message(FATAL_ERROR "${openssl} did not tell the public exponent of ${subject}")
  endif()
  set(exponent "${CMAKE_MATCH_1}")
  string(LENGTH "${exponent}" digits)
  # Compared as text: an exponent may exceed CMake's integers.
  if(digits LESS 5 OR (digits EQUAL 5 AND exponent STRLESS "65537"))
    message(FATAL_ERROR "${phrase} has the public exponent ${exponent}; the "
                        "signature check needs an exponent of at least 65537 (a smaller one lets "
                        "signatures be forged from the public key alone)")
  endif()
endfunction()

# Stops the configuration with a message when FILE holds no key or a key that the build may not
# take; a message about one of several keys names its position ("the key number 2 in FILE").
function(telmorax_check_public_key file openssl)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the public key file ${file} does not exist")
  endif()
  file(READ "${file}" text)
  if(NOT text MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${file} is not a 2048-bit RSA public key in SubjectPublicKeyInfo PEM "
                        "form (451 characters, LF line ends): it holds no "
                        "-----BEGIN PUBLIC KEY----- line")
  endif()
  telmorax_public_key_texts("${file}" keys)
  list(LENGTH keys count)
  if(count EQUAL 1)
    telmorax_check_one_public_key("${text}" "${file}" "the public key ${file}" "${openssl}")
    return()
  endif()
  set(number 0)
  set(earlier)
  foreach(key IN LISTS keys)
    math(EXPR number "${number} + 1")
    telmorax_check_one_public_key("${key}" "the key number ${number} in ${file}"
                                  "the key number ${number} in ${file}" "${openssl}")
    list(FIND earlier "${key}" same)
    if(same GREATER -1)
      math(EXPR same "${same} + 1")
      message(FATAL_ERROR "the key number ${number} in ${file} is the key number ${same} again")
    endif()
    list(APPEND earlier "${key}")
  endforeach()
endfunction()

# Sets VARIABLE in the caller to the list of the SHA-256 fingerprints of the keys of FILE (the
# digest of each key's DER form, as `openssl pkey -pubin -outform DER | sha256sum` prints it), in
# their order. The keys must have passed telmorax_check_public_key.
function(telmorax_public_key_fingerprints file openssl variable)
  telmorax_public_key_texts("${file}" keys)
  set(fingerprints)
  foreach(key IN LISTS keys)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${key}"
                    COMMAND "${openssl}" pkey -pubin -outform DER
                    COMMAND "${openssl}" dgst -sha256 -r
                    RESULTS_VARIABLE results OUTPUT_VARIABLE digest ERROR_QUIET)
    if(NOT results MATCHES "^0;0;0$" OR NOT digest MATCHES "^([0-9a-f]+) ")
      message(FATAL_ERROR "${openssl} could not tell the fingerprint of a key in ${file}")
    endif()
    list(APPEND fingerprints "${CMAKE_MATCH_1}")
  endforeach()
  set(${variable} "${fingerprints}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KEY)
  if(NOT DEFINED OPENSSL)
    set(OPENSSL openssl)
  endif()
  telmorax_check_public_key("${KEY}" "${OPENSSL}")
  telmorax_public_key_fingerprints("${KEY}" "${OPENSSL}" fingerprints)
  list(LENGTH fingerprints count)
  if(count EQUAL 1)
    message(STATUS "the public key ${KEY} can be built in")
  else()
    message(STATUS "the ${count} public keys in ${KEY} can be built in")
  endif()
  foreach(fingerprint IN LISTS fingerprints)
    message(STATUS "SHA-256 ${fingerprint}")
  endforeach()
endif()
