# The configure-time checks of the build inputs (cmake/BuildInputs.cmake), over a table of
# good and damaged files made from a good executable and a good icon.
#
#   cmake -DGOOD_EXE=... -DGOOD_ICON=... -DWORK=DIR -DSOURCE_DIR=... -DTOOLCHAIN=... -P build-inputs.cmake
#
# A failing check stops cmake, so each case runs in a cmake process of its own:
#   cmake -DCHECK=check_app_image -DSETTING=YUXA_APP_IMAGE -DVALUE=... -P build-inputs.cmake
cmake_minimum_required(VERSION 3.21)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/BuildInputs.cmake")

if(DEFINED CHECK)
  cmake_language(CALL ${CHECK} ${SETTING} "${VALUE}" ${LIMITS})
  return()
endif()

set(failures 0)
string(ASCII 59 semicolon)
function(report text)
  message(NOTICE "FAIL: ${text}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# A copy of `from` with `hex` (little-endian bytes, e.g. "0b01") written at `offset`.
function(patched from to offset hex)
  file(COPY_FILE "${from}" "${to}")
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND printf "${escaped}"
                  COMMAND dd "of=${to}" bs=1 seek=${offset} conv=notrunc status=none
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot patch ${to}")
  endif()
endfunction()

# The first `count` bytes of `from`.
function(cut from to count)
  execute_process(COMMAND head -c ${count} "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot cut ${to}")
  endif()
endfunction()

function(bytes to hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND printf "${escaped}" OUTPUT_FILE "${to}")
endfunction()

function(le16 value out)
  math(EXPR low "${value} & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR high "(${value} >> 8) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" low "${low}")
  string(REGEX REPLACE "^0x" "" high "${high}")
  string(REGEX REPLACE "^(.)$" "0\\1" low "${low}")
  string(REGEX REPLACE "^(.)$" "0\\1" high "${high}")
  set(${out} "${low}${high}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/folder.exe")
set(w "${WORK}")

# Executables: every fault made from the good one by one change.
read_le("${GOOD_EXE}" 60 4 pe)
math(EXPR machine_at "${pe} + 4")
math(EXPR characteristics_at "${pe} + 22")
math(EXPR magic_at "${pe} + 24")
math(EXPR subsystem_at "${pe} + 24 + 68")
read_le("${GOOD_EXE}" ${characteristics_at} 2 characteristics)
math(EXPR dll "${characteristics} | 0x2000")
le16(${dll} dll)
math(EXPR at "${pe} + 20")
read_le("${GOOD_EXE}" ${at} 2 optional_size)
math(EXPR table_at "${pe} + 24 + ${optional_size}")
math(EXPR table_cut "${table_at} + 20")
file(SIZE "${GOOD_EXE}" exe_size)
math(EXPR half "${exe_size} / 2")

file(COPY_FILE "${GOOD_EXE}" "${w}/good.exe")
file(WRITE "${w}/text.exe" "This is not a program.\n")
file(TOUCH "${w}/empty.exe")
patched("${GOOD_EXE}" "${w}/i386.exe" ${machine_at} 4c01)
patched("${w}/i386.exe" "${w}/pe32.exe" ${magic_at} 0b01)
patched("${GOOD_EXE}" "${w}/arm64.exe" ${machine_at} 64aa)
patched("${GOOD_EXE}" "${w}/console.exe" ${subsystem_at} 0300)
patched("${GOOD_EXE}" "${w}/native.exe" ${subsystem_at} 0100)
patched("${GOOD_EXE}" "${w}/library.exe" ${characteristics_at} ${dll})
patched("${GOOD_EXE}" "${w}/no-signature.exe" ${pe} 4e450000)
cut("${GOOD_EXE}" "${w}/dos-header-only.exe" 100)
math(EXPR at "${pe} + 30")
cut("${GOOD_EXE}" "${w}/headers-cut.exe" ${at})
cut("${GOOD_EXE}" "${w}/table-cut.exe" ${table_cut})
cut("${GOOD_EXE}" "${w}/half.exe" ${half})

# Icons.
file(COPY_FILE "${GOOD_ICON}" "${w}/good.ico")
file(COPY_FILE "${GOOD_EXE}" "${w}/program.ico")
bytes("${w}/no-image.ico" 000001000000)
cut("${GOOD_ICON}" "${w}/cut.ico" 100)
cut("${GOOD_ICON}" "${w}/directory-cut.ico" 12)
file(TOUCH "${w}/empty.ico")

set(exe_faults
  "good.exe|"
  "missing.exe|no such file"
  "folder.exe|no such file"
  "empty.exe|the file is empty"
  "text.exe|not a Windows executable (no MZ header)"
  "dos-header-only.exe|truncated or damaged executable (PE header outside the file)"
  "no-signature.exe|not a PE executable (no PE signature)"
  "headers-cut.exe|truncated executable (headers cut off)"
  "i386.exe|a 32-bit executable\; the client must be 64-bit (PE32+, x86-64)"
  "pe32.exe|a 32-bit executable\; the client must be 64-bit (PE32+, x86-64)"
  "arm64.exe|not an x86-64 PE32+ executable"
  "library.exe|not a runnable program (a DLL or an unlinked image)"
  "console.exe|a console program\; the client must be a GUI program"
  "native.exe|not a Windows GUI program (subsystem 1)"
  "table-cut.exe|truncated executable (section table cut off)"
  "half.exe|truncated executable (section data beyond the end of the file)"
  "quote\".exe|the path may not hold a quotation mark, a backslash or a line break"
  "back\\slash.exe|the path may not hold a quotation mark, a backslash or a line break")
set(icon_faults
  "good.ico|"
  "missing.ico|no such file"
  "empty.ico|the file is empty"
  "program.ico|not an icon file (.ico)"
  "no-image.ico|the icon file holds no image"
  "directory-cut.ico|damaged icon file (image 0 lies outside the file)"
  "cut.ico|damaged icon file (image 0 lies outside the file)")
set(good_urls "https://www.yuxa.example/" "http://yuxa.example:8080/client?from=setup#top")
set(bad_urls "ftp://www.yuxa.example/" "javascript:alert(1)" "https://www.yuxa.example/a b"
             "https://www.yuxa.example/\"onclick" "https://" "HTTPS://www.yuxa.example/" "file:///C:/Windows/")

# Runs one check in its own process; `expected` is the fault line, or empty for a pass.
function(expect check setting value expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCHECK=${check} -DSETTING=${setting} "-DVALUE=${value}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      report("${check} \"${value}\" should pass:\n${err}")
    endif()
  elseif(status EQUAL 0)
    report("${check} \"${value}\" should fail with: ${expected}")
  else()
    string(FIND "${err}" "\n   ${expected}\n" at)
    if(at EQUAL -1)
      report("${check} \"${value}\" should fail with the line\n   ${expected}\nbut printed:\n${err}")
    endif()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Rows "file|fault" of the list named `rows`: the check of `setting` on that file fails with
# that fault, or passes where none is given.
function(expect_files check setting rows)
  foreach(row IN LISTS ${rows})
    string(REGEX MATCH "^([^|]*)\\|(.*)$" row "${row}")
    set(expected "")
    if(CMAKE_MATCH_2)
      set(expected "${setting}: ${w}/${CMAKE_MATCH_1}: ${CMAKE_MATCH_2}")
    endif()
    expect(${check} ${setting} "${w}/${CMAKE_MATCH_1}" "${expected}")
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
expect_files(check_app_image YUXA_APP_IMAGE exe_faults)
expect_files(check_icon YUXA_SETUP_ICON icon_faults)
foreach(url IN LISTS good_urls)
  expect(check_url YUXA_HOME_URL "${url}" "")
endforeach()
foreach(url IN LISTS bad_urls)
  expect(check_url YUXA_HOME_URL "${url}" "YUXA_HOME_URL: \"${url}\": not an http:// or https:// address")
endforeach()
# Two that a list cannot hold: the empty address and one with a semicolon.
expect(check_url YUXA_HOME_URL "" "YUXA_HOME_URL: \"\": not an http:// or https:// address")
set(url "https://www.yuxa.example/a${semicolon}b")
expect(check_url YUXA_HOME_URL "${url}" "YUXA_HOME_URL: \"${url}\": not an http:// or https:// address")

# Versions, and the package manifest's inputs. A value that a list cannot hold (the empty
# text, a semicolon, a line break) is given as a row of its own; a trailing blank never reaches
# a check, since cmake -D drops it.
set(good_versions "1.0" "1.0.0" "2.3.4" "0.0.0.0" "65535.65535.65535.65535" "10.20.30.40" "1.10")
set(bad_versions "1" "1.0.0.0.0" "01.0" "1.00" "1.0.08" "1..0" ".1" "1." "65536.0" "1.99999" "100000000000000000000.0"
                 "-1.0" "+1.0" " 1.0" "1 .0" "1.0a" "v1.0" "1,0" "1.0-beta" "１.0")
foreach(version IN LISTS good_versions)
  expect(check_version YUXA_VERSION "${version}" "")
endforeach()
set(version_fault "not two to four numbers from 0 to 65535 joined by dots (such as 2.3.4; no leading zeros)")
foreach(version IN LISTS bad_versions)
  expect(check_version YUXA_VERSION "${version}" "YUXA_VERSION: \"${version}\": ${version_fault}")
endforeach()
expect(check_version YUXA_VERSION "" "YUXA_VERSION: \"\": ${version_fault}")
expect(check_version YUXA_VERSION "1.0${semicolon}2" "YUXA_VERSION: \"1.0${semicolon}2\": ${version_fault}")
expect(check_version YUXA_VERSION "1.0\n" "YUXA_VERSION: \"1.0\\n\": ${version_fault}")

set(good_download_urls "https://dl.yuxa.example/yuxa-setup.exe" "https://dl.yuxa.example:8443/2.3.4/yuxa-setup.exe?from=winget")
set(bad_download_urls "http://dl.yuxa.example/yuxa-setup.exe" "ftp://dl.yuxa.example/yuxa-setup.exe" "https://"
                      "HTTPS://dl.yuxa.example/yuxa-setup.exe" "https://dl.yuxa.example/yuxa setup.exe"
                      "https://dl.yuxa.example/<x>.exe" "dl.yuxa.example/yuxa-setup.exe")
foreach(url IN LISTS good_download_urls)
  expect(check_download_url YUXA_DOWNLOAD_URL "${url}" "")
endforeach()
string(REPEAT "a" 2030 long)
list(APPEND bad_download_urls "https://dl.yuxa.example/${long}")
foreach(url IN LISTS bad_download_urls)
  expect(check_download_url YUXA_DOWNLOAD_URL "${url}" "YUXA_DOWNLOAD_URL: \"${url}\": not an https:// address")
endforeach()

string(REPEAT "p" 32 part32)
set(good_package_ids "YUXA.YUXAClient" "a.b" "Notepad++.Notepad++" "7zip.7zip" "Yuxa.Client-Test_2"
                     "a.b.c.d.e.f.g.h" "${part32}.${part32}")
set(bad_package_ids "YUXA" "YUXA." ".YUXA" "YUXA..Client" "YUXA Client.x" "YUXA/Client.x" "YUXA.Client:1"
                    "a.b.c.d.e.f.g.h.i" "${part32}p.x" "客户端.YUXA")
foreach(id IN LISTS good_package_ids)
  expect(check_package_id YUXA_PACKAGE_ID "${id}" "")
endforeach()
foreach(id IN LISTS bad_package_ids)
  expect(check_package_id YUXA_PACKAGE_ID "${id}" "YUXA_PACKAGE_ID: \"${id}\": not a package identifier (two to eight parts joined by dots, each 1 to 32 letters, digits, -, _ or +)")
endforeach()

# Texts of 3 to 256 characters, counted as characters: 256 Chinese ones (768 bytes) pass.
function(expect_text value fault)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCHECK=check_manifest_text -DSETTING=YUXA_SHORT_DESCRIPTION
                          "-DVALUE=${value}" "-DLIMITS=3${semicolon}256" -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(fault STREQUAL "" AND NOT status EQUAL 0)
    report("check_manifest_text \"${value}\" should pass:\n${err}")
  elseif(NOT fault STREQUAL "" AND (status EQUAL 0 OR NOT err MATCHES "\n   YUXA_SHORT_DESCRIPTION: \"[^\n]*\": ${fault}\n"))
    report("check_manifest_text \"${value}\" should fail with: ${fault}\nbut printed:\n${err}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
string(REPEAT "客" 256 chinese256)
expect_text("YUXA 的 Windows 桌面客户端" "")
expect_text("abc" "")
expect_text("许可证" "")
expect_text("${chinese256}" "")
expect_text("MIT${semicolon} see \"LICENSE\" \\ <SHA256>" "")
expect_text("ab" "2 characters; 3 to 256 are allowed")
expect_text("许可" "2 characters; 3 to 256 are allowed")
expect_text("${chinese256}客" "257 characters; 3 to 256 are allowed")
expect_text("two\nlines" "a control character or line break")
expect_text("a\ttab" "a control character or line break")

# The real configure step stops with the same lines: at a console client, a bad version, and a
# download address that is not https, whatever the other inputs.
foreach(case "YUXA_APP_IMAGE|${w}/console.exe|${w}/console.exe: a console program; the client must be a GUI program"
             "YUXA_VERSION|1.0.0-rc1|\"1.0.0-rc1\": ${version_fault}"
             "YUXA_DOWNLOAD_URL|http://dl.yuxa.example/yuxa-setup.exe|\"http://dl.yuxa.example/yuxa-setup.exe\": not an https:// address")
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" case "${case}")
  set(setting "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  set(line "${CMAKE_MATCH_1}: ${CMAKE_MATCH_3}")
  file(REMOVE_RECURSE "${w}/configure")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${w}/configure"
                          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" -DBUILD_TESTING=OFF "-D${setting}=${value}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "\n   ${line}\n" at)
  if(status EQUAL 0 OR at EQUAL -1 OR EXISTS "${w}/configure/Makefile")
    report("configuring with ${setting}=${value} should stop with the line\n   ${line}\nbut printed:\n${err}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} input check(s) failed")
endif()
message(STATUS "every input check gave its expected result")
