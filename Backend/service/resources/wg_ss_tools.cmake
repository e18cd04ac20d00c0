# WireGuard and Shadowsocks tools of the package, in Contents/Resources and
# signed there: Debian's wireguard-go and wg under the package's names, and
# our sslocal front of Debian's shadowsocks-libev.
add_executable(kestrava_sslocal ${CMAKE_CURRENT_LIST_DIR}/sslocal.cpp)
set_target_properties(kestrava_sslocal PROPERTIES OUTPUT_NAME sslocal)
kestrava_stage_copy(kestrava_sslocal "${KESTRAVA_BUNDLE_DIR}/Contents/Resources/sslocal" SIGN)

find_program(KESTRAVA_WIREGUARD_GO wireguard-go PATHS /usr/bin REQUIRED)
find_program(KESTRAVA_WG wg PATHS /usr/bin REQUIRED)
set(wg_resources "${KESTRAVA_BUNDLE_DIR}/Contents/Resources")
set(wg_staged)
foreach(pair "${KESTRAVA_WIREGUARD_GO}|zorvikx5-go" "${KESTRAVA_WG}|zorvikx5-wg")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  kestrava_sign_command(sign "${wg_resources}/${name}")
  add_custom_command(OUTPUT "${wg_resources}/${name}" "${wg_resources}/${name}.sig"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${wg_resources}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${wg_resources}/${name}"
    COMMAND ${sign}
    DEPENDS "${source}"
    VERBATIM)
  list(APPEND wg_staged "${wg_resources}/${name}" "${wg_resources}/${name}.sig")
endforeach()
add_custom_target(kestrava_wireguard_tools ALL DEPENDS ${wg_staged} kestrava_sslocal)
