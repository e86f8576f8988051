# Authenticode signatures with osslsigncode, when the builder gives a
# certificate: SIGNING_CERT and SIGNING_KEY (PEM files), or SIGNING_PKCS12;
# SIGNING_PASSWORD_FILE (a file holding the key's password) if the key has
# one, SIGNING_TIMESTAMP_URL for a time stamping service; signed at
# SOURCE_DATE_EPOCH when it is set. Without any of them nothing is signed.
#   cmake -D FILE=path -P sign.cmake    signs one file in place
#   include(sign.cmake)                 mirtavelonquis_sign(file), _sign_tree(folder)

function(mirtavelonquis_signing_arguments out)
  set(cert "$ENV{SIGNING_CERT}")
  set(key "$ENV{SIGNING_KEY}")
  set(pkcs12 "$ENV{SIGNING_PKCS12}")
  if(pkcs12)
    set(args -pkcs12 "${pkcs12}")
  elseif(cert AND key)
    set(args -certs "${cert}" -key "${key}")
  elseif(cert OR key)
    message(FATAL_ERROR "SIGNING_CERT and SIGNING_KEY go together")
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # Read from a file: on the command line any local user could see it.
  if(DEFINED ENV{SIGNING_PASSWORD_FILE})
    list(APPEND args -readpass "$ENV{SIGNING_PASSWORD_FILE}")
  endif()
  if(DEFINED ENV{SIGNING_TIMESTAMP_URL})
    list(APPEND args -ts "$ENV{SIGNING_TIMESTAMP_URL}")
  endif()
  # The signing time is the build's (the last commit's), so that a signed
  # build reproduces; a time-stamping service's counter-signature still
  # carries its own time.
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    list(APPEND args -time "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  list(APPEND args -h sha256 -n "Reglage de Mirtavelonquis")
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

function(mirtavelonquis_sign file)
  mirtavelonquis_signing_arguments(args)
  if(NOT args)
    return()
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign ${args} -in "${file}" -out "${file}.signed"
    RESULT_VARIABLE failed
    OUTPUT_QUIET
    ERROR_VARIABLE error)
  if(failed)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "osslsigncode cannot sign ${file}: ${error}")
  endif()
  file(RENAME "${file}.signed" "${file}")
endfunction()

# Every program file and library of a staged tree.
function(mirtavelonquis_sign_tree folder)
  file(GLOB_RECURSE binaries "${folder}/*.exe" "${folder}/*.dll")
  foreach(binary IN LISTS binaries)
    mirtavelonquis_sign("${binary}")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED FILE)
  mirtavelonquis_sign("${FILE}")
endif()
