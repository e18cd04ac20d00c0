# Code signing of what the package ships: a CMS signature "<file>.sig" beside
# each signed executable, made with OpenSSL (scripts/sign-code.sh). It names
# the program it was made for, its file name, as a Mac's signing identifier.
#
# KESTRAVA_SIGNING_DIR holds signer.pem (leaf certificate), signer.key and
# chain.pem (issuers, may be empty). Without it, a development identity (a
# small CA and a leaf) is generated once in the build folder.
# KESTRAVA_EXPECTED_SIGNER is the signer's SHA-1 fingerprint (40 upper-case hex
# digits) compiled into the daemon; by default it is read from signer.pem.

find_program(OPENSSL_PROGRAM openssl REQUIRED)

set(KESTRAVA_SIGNING_DIR "" CACHE PATH "Folder with signer.pem, signer.key and chain.pem")
set(KESTRAVA_EXPECTED_SIGNER "" CACHE STRING "SHA-1 fingerprint of the expected signing certificate")

if(NOT KESTRAVA_SIGNING_DIR)
  set(KESTRAVA_SIGNING_DIR "${CMAKE_BINARY_DIR}/dev-signing")
  if(NOT EXISTS "${KESTRAVA_SIGNING_DIR}/signer.pem")
    message(STATUS "Generating a development signing identity in ${KESTRAVA_SIGNING_DIR}")
    execute_process(
      COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-signing-identity.sh" "${KESTRAVA_SIGNING_DIR}" "Kestrava Development"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not generate a development signing identity")
    endif()
  endif()
endif()

if(NOT KESTRAVA_EXPECTED_SIGNER)
  execute_process(
    COMMAND "${OPENSSL_PROGRAM}" x509 -in "${KESTRAVA_SIGNING_DIR}/signer.pem" -noout -fingerprint -sha1
    OUTPUT_VARIABLE fp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${KESTRAVA_SIGNING_DIR}/signer.pem")
  endif()
  string(REGEX REPLACE "^.*=" "" fp "${fp}")
  string(REPLACE ":" "" fp "${fp}")
  string(TOUPPER "${fp}" KESTRAVA_EXPECTED_SIGNER)
endif()
string(LENGTH "${KESTRAVA_EXPECTED_SIGNER}" signer_length)
if(NOT signer_length EQUAL 40 OR NOT KESTRAVA_EXPECTED_SIGNER MATCHES "^[0-9A-F]+$")
  message(FATAL_ERROR "KESTRAVA_EXPECTED_SIGNER must be 40 upper-case hex digits")
endif()
message(STATUS "Expected signer: ${KESTRAVA_EXPECTED_SIGNER}")

# The team identifier: the subject OU of the signing certificate, which the
# client's bundle check asks of a bundle's signer.
set(KESTRAVA_TEAM_ID "K7ZQ2WXB5D" CACHE STRING "Team identifier (the signing certificate's OU)")
execute_process(
  COMMAND "${OPENSSL_PROGRAM}" x509 -in "${KESTRAVA_SIGNING_DIR}/signer.pem" -noout -subject -nameopt multiline
  OUTPUT_VARIABLE signer_subject RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT signer_subject MATCHES "organizationalUnitName *= *${KESTRAVA_TEAM_ID}\n")
  message(FATAL_ERROR "the signing certificate's OU is not the team identifier ${KESTRAVA_TEAM_ID}")
endif()

# Signs FILE into FILE.sig, for the identifier given or else the file's name.
function(kestrava_sign_command out_var file)
  if(ARGC GREATER 2)
    set(identifier "${ARGV2}")
  else()
    get_filename_component(identifier "${file}" NAME)
  endif()
  set(${out_var}
    bash "${PROJECT_SOURCE_DIR}/scripts/sign-code.sh" "${file}" "${identifier}" "${KESTRAVA_SIGNING_DIR}"
    PARENT_SCOPE)
endfunction()

# Post-build signatures are made again when the way of signing changes.
function(kestrava_relink_when_signing_changes target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/sign-code.sh")
endfunction()

# Signs a target's executable after every build.
function(kestrava_sign_target target)
  kestrava_sign_command(cmd "$<TARGET_FILE:${target}>" "$<TARGET_FILE_NAME:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${cmd} VERBATIM)
  kestrava_relink_when_signing_changes(${target})
endfunction()

# The application package as the build stages it:
#   Kestrava.app/Contents/{MacOS,Library/LaunchServices,Resources}
set(KESTRAVA_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundle/Kestrava.app" CACHE INTERNAL "")
# The test package: the same signed helper and tools, and a test program of
# ours as Contents/MacOS/Kestrava (the installation driver).
set(KESTRAVA_TEST_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundle-test/Kestrava.app" CACHE INTERNAL "")
set(KESTRAVA_APP_VERSION "1.0.32.6" CACHE STRING "The client application's version")
set(KESTRAVA_APP_IDENTIFIER "K7ZQ2WXB5D.Kestrava" CACHE INTERNAL "")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Info.plist.in" "${CMAKE_BINARY_DIR}/generated/Info.plist" @ONLY)

# Targets that stage files into a package; the seal is made after them all.
function(kestrava_register_bundle_target target)
  set_property(GLOBAL APPEND PROPERTY KESTRAVA_BUNDLE_TARGETS ${target})
endfunction()

# Writes each package's Info.plist and seals it (scripts/seal-bundle.sh) once
# everything is staged; called at the end of the top-level list file.
function(kestrava_seal_bundles)
  set(bundles "${KESTRAVA_BUNDLE_DIR}")
  if(BUILD_TESTING)
    list(APPEND bundles "${KESTRAVA_TEST_BUNDLE_DIR}")
  endif()
  set(commands)
  foreach(bundle ${bundles})
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_BINARY_DIR}/generated/Info.plist" "${bundle}/Contents/"
      COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/seal-bundle.sh" "${bundle}" "${KESTRAVA_SIGNING_DIR}")
  endforeach()
  add_custom_target(kestrava_bundle_seal ALL ${commands} VERBATIM)
  get_property(targets GLOBAL PROPERTY KESTRAVA_BUNDLE_TARGETS)
  if(targets)
    add_dependencies(kestrava_bundle_seal ${targets})
  endif()
endfunction()

# Copies a target's executable into the package folder and signs the copy
# there; with tests, the test package gets that very file and its signature.
function(kestrava_stage_in_bundle target folder)
  set(dest "${KESTRAVA_BUNDLE_DIR}/${folder}/$<TARGET_FILE_NAME:${target}>")
  kestrava_stage_copy(${target} "${dest}" SIGN)
  if(BUILD_TESTING)
    kestrava_stage_in_test_bundle_command(commands "${dest}" "${folder}")
    add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  endif()
endfunction()

# The commands that copy a signed file of the package and its signature into
# the same folder of the test package.
function(kestrava_stage_in_test_bundle_command out_var file folder)
  set(${out_var}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTRAVA_TEST_BUNDLE_DIR}/${folder}"
    COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${file}.sig" "${KESTRAVA_TEST_BUNDLE_DIR}/${folder}/"
    PARENT_SCOPE)
endfunction()

# Copies a target's executable to dest after every build; SIGN ON signs the copy.
function(kestrava_stage_copy target dest)
  cmake_parse_arguments(C "SIGN" "" "" ${ARGN})
  get_filename_component(folder "${dest}" DIRECTORY)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${dest}")
  if(C_SIGN)
    kestrava_sign_command(sign "${dest}")
    list(APPEND commands COMMAND ${sign})
    kestrava_relink_when_signing_changes(${target})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  string(FIND "${dest}/" "${KESTRAVA_BUNDLE_DIR}/" in_bundle)
  string(FIND "${dest}/" "${KESTRAVA_TEST_BUNDLE_DIR}/" in_test_bundle)
  if(in_bundle EQUAL 0 OR in_test_bundle EQUAL 0)
    kestrava_register_bundle_target(${target})
  endif()
endfunction()
