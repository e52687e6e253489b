# The Windows package manager's manifest of the published setup, in its multi-file form
# (version, installer and zh-CN default-locale files), written to <build>/winget/ when
# YUXA_DOWNLOAD_URL is given. The configure step prepares the three texts; the build fills
# in the installer's SHA-256 once yuxa-setup.exe is final, that is after its signing.
#
# Every configure step removes the manifest, and the build writes it again: one made for
# other inputs, or for a setup since rebuilt, would name a file that no longer exists.

set(yuxa_winget_dir "${CMAKE_BINARY_DIR}/winget")
set(yuxa_winget_texts "${CMAKE_BINARY_DIR}/winget-texts")
file(REMOVE_RECURSE "${yuxa_winget_dir}" "${yuxa_winget_texts}")
if(NOT YUXA_DOWNLOAD_URL)
  return()
endif()

# A YAML double-quoted scalar. The inputs hold no control character, so only the backslash
# and the quotation mark need escaping; quoting keeps "2.10" a text, where YAML would read
# the bare 2.10 as the number 2.1.
function(yaml_text text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

foreach(input PACKAGE_ID VERSION DOWNLOAD_URL LICENSE SHORT_DESCRIPTION)
  yaml_text("${YUXA_${input}}" ${input})
endforeach()
# These match the uninstall registration that writeUninstallEntry makes (src/install.cpp):
# the package manager recognises the installed package by them. ProductCode is the name of
# the uninstall key.
yaml_text("YUXA 客户端" display_name)
yaml_text("YUXA" publisher)
yaml_text("YUXA" product_code)
# The silent install. There is no log switch: the exit code, and after a failed silent install
# its one line on standard error, are all the setup reports.
yaml_text("--silent --no-run" silent)

set(manifest_version 1.10.0)
# The schema's address as the package manager's own manifests name it, for editors.
set(schema "# yaml-language-server: $schema=https://aka.ms/winget-manifest")
set(generated "# Written by the YUXA setup build (cmake/WingetManifest.cmake).")
set(name "${yuxa_winget_texts}/${YUXA_PACKAGE_ID}")

file(WRITE "${name}.yaml" "${generated}
${schema}.version.${manifest_version}.schema.json

PackageIdentifier: ${PACKAGE_ID}
PackageVersion: ${VERSION}
DefaultLocale: zh-CN
ManifestType: version
ManifestVersion: ${manifest_version}
")

# <SHA256> is filled in by WriteWingetManifest.cmake; an address cannot hold "<".
file(WRITE "${name}.installer.yaml" "${generated}
${schema}.installer.${manifest_version}.schema.json

PackageIdentifier: ${PACKAGE_ID}
PackageVersion: ${VERSION}
InstallerType: exe
Scope: user
InstallModes:
- interactive
- silent
- silentWithProgress
InstallerSwitches:
  Silent: ${silent}
  SilentWithProgress: ${silent}
UpgradeBehavior: install
ProductCode: ${product_code}
AppsAndFeaturesEntries:
- DisplayName: ${display_name}
  Publisher: ${publisher}
  DisplayVersion: ${VERSION}
  ProductCode: ${product_code}
Installers:
- Architecture: x64
  InstallerUrl: ${DOWNLOAD_URL}
  InstallerSha256: <SHA256>
ManifestType: installer
ManifestVersion: ${manifest_version}
")

file(WRITE "${name}.locale.zh-CN.yaml" "${generated}
${schema}.defaultlocale.${manifest_version}.schema.json

PackageIdentifier: ${PACKAGE_ID}
PackageVersion: ${VERSION}
PackageLocale: zh-CN
Publisher: ${publisher}
PackageName: ${display_name}
License: ${LICENSE}
ShortDescription: ${SHORT_DESCRIPTION}
ManifestType: defaultLocale
ManifestVersion: ${manifest_version}
")

set(outputs "${yuxa_winget_dir}/${YUXA_PACKAGE_ID}.yaml" "${yuxa_winget_dir}/${YUXA_PACKAGE_ID}.installer.yaml"
            "${yuxa_winget_dir}/${YUXA_PACKAGE_ID}.locale.zh-CN.yaml")
# DEPENDS on the target: the manifest is written after yuxa-setup's last step (its signing),
# and again whenever the setup is linked anew.
add_custom_command(OUTPUT ${outputs}
  COMMAND "${CMAKE_COMMAND}" "-DSETUP=$<TARGET_FILE:yuxa-setup>" "-DTEXTS=${yuxa_winget_texts}"
          "-DOUT=${yuxa_winget_dir}" -P "${CMAKE_SOURCE_DIR}/cmake/WriteWingetManifest.cmake"
  DEPENDS yuxa-setup "${CMAKE_SOURCE_DIR}/cmake/WriteWingetManifest.cmake"
  COMMENT "Writing the package manifest winget/${YUXA_PACKAGE_ID}.*.yaml"
  VERBATIM)
add_custom_target(yuxa-winget-manifest ALL DEPENDS ${outputs})
