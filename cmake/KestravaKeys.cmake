# The client's build-time secrets: the update manifest's key and the loader
# stamp's key, IV and factor. Each has a cache variable; an empty one takes
# its value from KESTRAVA_KEYS_FILE, a file kept outside the repository for
# release builds, holding lines NAME=VALUE:
#   manifest_key=<Base64 of 32 bytes>
#   loader_key=<Base64 of 32 bytes>
#   loader_iv=<Base64 of 16 bytes>
#   loader_factor=<small positive integer>
# Without that file a development file is generated once in the build folder.

find_program(OPENSSL_PROGRAM openssl REQUIRED)

set(KESTRAVA_KEYS_FILE "" CACHE FILEPATH "File with the client's keys (release builds)")
set(KESTRAVA_MANIFEST_KEY "" CACHE STRING "Update manifest key, Base64 of 32 bytes (empty: from the keys file)")
set(KESTRAVA_LOADER_KEY "" CACHE STRING "Loader stamp key, Base64 of 32 bytes (empty: from the keys file)")
set(KESTRAVA_LOADER_IV "" CACHE STRING "Loader stamp IV, Base64 of 16 bytes (empty: from the keys file)")
set(KESTRAVA_LOADER_FACTOR "" CACHE STRING "Loader stamp factor, a small positive integer (empty: from the keys file)")

set(keys_file "${KESTRAVA_KEYS_FILE}")
if(NOT keys_file)
  set(keys_file "${CMAKE_BINARY_DIR}/dev-keys/keys.txt")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    # The run command's and the benchmarks' trees all meet this: the warning
    # itself says that it is expected there.
    message(WARNING "No KESTRAVA_KEYS_FILE: this release build uses development keys (${keys_file}). "
                    "Expected for the run command, the benchmarks and tests; a build to ship names the file "
                    "with its real keys (docs/service-api.md, build settings).")
  endif()
  if(NOT EXISTS "${keys_file}")
    message(STATUS "Generating development keys in ${keys_file}")
    set(lines "")
    foreach(entry manifest_key:32 loader_key:32 loader_iv:16)
      string(REPLACE ":" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 bytes)
      execute_process(COMMAND "${OPENSSL_PROGRAM}" rand -base64 ${bytes}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "could not generate development keys")
      endif()
      string(APPEND lines "${name}=${value}\n")
    endforeach()
    string(RANDOM LENGTH 1 ALPHABET "23456789" factor)
    string(APPEND lines "loader_factor=${factor}\n")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/dev-keys")
    file(WRITE "${keys_file}.tmp" "${lines}")
    file(RENAME "${keys_file}.tmp" "${keys_file}")
  endif()
endif()
if(NOT EXISTS "${keys_file}")
  message(FATAL_ERROR "KESTRAVA_KEYS_FILE not found: ${keys_file}")
endif()
set(KESTRAVA_KEYS_FILE_IN_USE "${keys_file}")

file(STRINGS "${keys_file}" key_lines)
foreach(line IN LISTS key_lines)
  if(line MATCHES "^([a-z_]+)=(.*)$")
    set(key_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# name, file entry, Base64 length or empty for the factor
foreach(entry MANIFEST_KEY:manifest_key:44 LOADER_KEY:loader_key:44 LOADER_IV:loader_iv:24 LOADER_FACTOR:loader_factor:)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 var)
  list(GET entry 1 name)
  set(value "${KESTRAVA_${var}}")
  if(value STREQUAL "")
    set(value "${key_${name}}")
  endif()
  if(var STREQUAL "LOADER_FACTOR")
    if(NOT value MATCHES "^[1-9][0-9]?$")
      message(FATAL_ERROR "KESTRAVA_LOADER_FACTOR must be an integer from 1 to 99, not '${value}'")
    endif()
  else()
    list(GET entry 2 length)
    string(LENGTH "${value}" actual)
    if(NOT actual EQUAL length OR NOT value MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "KESTRAVA_${var} must be ${length} characters of Base64")
    endif()
  endif()
  set(KESTRAVA_${var}_VALUE "${value}")
endforeach()
