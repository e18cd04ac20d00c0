# The tests' HTTPS peer: include this file, then
#   kestrava_use_https_peer(<test target>)
# gives the target https_peer.h and the peer's folder. The peer needs python3
# and openssl (scripts/install-deps.sh).
find_package(Qt5 REQUIRED COMPONENTS Core Network)
set(KESTRAVA_HTTPS_PEER_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(kestrava_use_https_peer target)
  target_include_directories(${target} PRIVATE "${KESTRAVA_HTTPS_PEER_DIR}")
  target_compile_definitions(${target} PRIVATE KESTRAVA_HTTPS_PEER_DIR="${KESTRAVA_HTTPS_PEER_DIR}")
  target_link_libraries(${target} PRIVATE Qt5::Core Qt5::Network)
endfunction()
