#!/usr/bin/env python3
"""Checks the package manifest a build wrote to BUILD/winget/ as the Windows package manager reads it.

  winget-manifest.py WINGET_DIR SETUP_EXE --version V --download-url URL [--package-id ID]
                     [--license TEXT] [--short-description TEXT] [--registration FILE.reg]

The three files are UTF-8, carry the header naming their schema, follow the field rules of
manifest version 1.10.0 below (the fields each file must have, the only fields it may have, and
each value's type, allowed values, form and length), and hold the expected values; the
installer's SHA-256 is that of SETUP_EXE. With --registration (a `reg export` of the uninstall
key after an install), the AppsAndFeaturesEntries are checked against the registration itself.
Once the manifest checks out, the checker damages copies of it in the ways of DAMAGES and makes
sure it finds each one. Prints one line per fault and exits 1 when there is any.
"""
import argparse
import copy
import hashlib
import os
import re
import sys

import yaml

MANIFEST_VERSION = "1.10.0"

# Value rules: each takes a value and the path of the field, and returns its faults.


def text(lo, hi, pattern=None, form=None):
    """A string of lo to hi characters that, given a pattern, matches it whole."""
    def rule(value, path):
        if not isinstance(value, str):
            return [f"{path}: {value!r} is not a text"]
        if not lo <= len(value) <= hi:
            allowed = f"{lo} to {hi} are allowed" if lo != hi else f"{lo} are required"
            return [f"{path}: {len(value)} characters; {allowed}"]
        if pattern and not re.fullmatch(pattern, value):
            return [f"{path}: {value!r} is not {form}"]
        return []
    return rule


def one_of(*allowed):
    def rule(value, path):
        if not isinstance(value, str) or value not in allowed:
            return [f"{path}: {value!r} is not one of {', '.join(allowed)}"]
        return []
    return rule


def list_of(item, lo, hi):
    """A list of lo to hi items, no two the same, each following the rule item."""
    def rule(value, path):
        if not isinstance(value, list):
            return [f"{path}: {value!r} is not a list"]
        if not lo <= len(value) <= hi:
            return [f"{path}: {len(value)} items; {lo} to {hi} are allowed"]
        if len({repr(x) for x in value}) != len(value):
            return [f"{path}: an item is listed twice"]
        return [f for i, x in enumerate(value) for f in item(x, f"{path}[{i}]")]
    return rule


def mapping(allowed, required, rules):
    """A mapping whose keys are among allowed, with every required one; rules checks the values.
    A field the manifest format allows but no rule here covers is a fault too: its value would
    go unchecked."""
    def rule(value, path):
        if not isinstance(value, dict):
            return [f"{path}: {value!r} is not a mapping"]
        faults = [f"{path}: {name} is missing" for name in required if name not in value]
        for name, v in value.items():
            where = f"{path}/{name}"
            if name not in allowed:
                faults.append(f"{where}: unknown field")
            elif name not in rules:
                faults.append(f"{where}: allowed, but no rule here checks it")
            else:
                faults += rules[name](v, where)
        return faults
    return rule


def version_numbers(count):
    """count numbers 0 to 65535, without leading zeros, joined by dots."""
    number = r"(0|[1-9][0-9]{0,4})"
    shape = text(1, 128, rf"{number}(\.{number}){{{count - 1}}}", f"{count} numbers joined by dots")

    def rule(value, path):
        faults = shape(value, path)
        if not faults and any(int(n) > 65535 for n in value.split(".")):
            faults = [f"{path}: {value!r} has a number above 65535"]
        return faults
    return rule


# The characters the package manager refuses in identifiers and versions (they end up in paths).
NOT_IN_NAMES = r'\\/:*?"<>|\x01-\x1f'
PACKAGE_IDENTIFIER = text(1, 128, rf"[^.\s{NOT_IN_NAMES}]{{1,32}}(\.[^.\s{NOT_IN_NAMES}]{{1,32}}){{1,7}}",
                          "a package identifier (two to eight parts of 1 to 32 characters joined by dots)")
PACKAGE_VERSION = text(1, 128, rf"[^{NOT_IN_NAMES}]+", "a package version")
LOCALE = text(1, 20, r"[A-Za-z]{2,3}(-[A-Za-z]{1,8})*", "a locale name like zh-CN")
SHA256 = text(64, 64, r"[0-9A-Fa-f]{64}", "64 hexadecimal digits")
HTTPS_URL = text(1, 2048, r"https://[^\s]+", "an https:// address")
SWITCH = text(1, 512)

# The fields of the three manifest types of version 1.10.0, top level, by name.
VERSION_FIELDS = ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"]
# An installer's own fields; the same names at the installer file's top level are its defaults.
INSTALLER_ITEM_FIELDS = [
    "InstallerLocale", "Platform", "MinimumOSVersion", "Architecture", "InstallerType", "NestedInstallerType",
    "NestedInstallerFiles", "Scope", "InstallerUrl", "InstallerSha256", "SignatureSha256", "InstallModes",
    "InstallerSwitches", "InstallerSuccessCodes", "ExpectedReturnCodes", "UpgradeBehavior", "Commands", "Protocols",
    "FileExtensions", "Dependencies", "PackageFamilyName", "ProductCode", "Capabilities", "RestrictedCapabilities",
    "Markets", "InstallerAbortsTerminal", "ReleaseDate", "InstallLocationRequired", "RequireExplicitUpgrade",
    "DisplayInstallWarnings", "UnsupportedOSArchitectures", "UnsupportedArguments", "AppsAndFeaturesEntries",
    "ElevationRequirement", "InstallationMetadata", "DownloadCommandProhibited", "RepairBehavior",
    "ArchiveBinariesDependOnPath", "Authentication"]
INSTALLER_FIELDS = (["PackageIdentifier", "PackageVersion", "Channel", "Installers", "ManifestType", "ManifestVersion"]
                    + [f for f in INSTALLER_ITEM_FIELDS
                       if f not in ("Architecture", "InstallerUrl", "InstallerSha256", "SignatureSha256")])
DEFAULT_LOCALE_FIELDS = [
    "PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PublisherUrl", "PublisherSupportUrl",
    "PrivacyUrl", "Author", "PackageName", "PackageUrl", "License", "LicenseUrl", "Copyright", "CopyrightUrl",
    "ShortDescription", "Description", "Moniker", "Tags", "Agreements", "ReleaseNotes", "ReleaseNotesUrl",
    "PurchaseUrl", "InstallationNotes", "Documentations", "Icons", "ManifestType", "ManifestVersion"]
SWITCH_FIELDS = ["Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade", "Custom", "Repair"]
ENTRY_FIELDS = ["DisplayName", "Publisher", "DisplayVersion", "ProductCode", "UpgradeCode", "InstallerType"]

COMMON = {"PackageIdentifier": PACKAGE_IDENTIFIER, "PackageVersion": PACKAGE_VERSION,
          "ManifestVersion": version_numbers(3)}
INSTALLER_TYPE = one_of("msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa", "portable")
PRODUCT_CODE = text(1, 255)
# The installer rules, shared by the top level and each item of Installers.
INSTALLER_RULES = {
    "InstallerType": INSTALLER_TYPE,
    "Scope": one_of("user", "machine"),
    "InstallModes": list_of(one_of("interactive", "silent", "silentWithProgress"), 1, 3),
    "InstallerSwitches": mapping(SWITCH_FIELDS, [], {
        name: text(1, 2048) if name == "Custom" else SWITCH for name in SWITCH_FIELDS}),
    "UpgradeBehavior": one_of("install", "uninstallPrevious", "deny"),
    "ProductCode": PRODUCT_CODE,
    "AppsAndFeaturesEntries": list_of(mapping(ENTRY_FIELDS, [], {
        "DisplayName": text(1, 256), "Publisher": text(1, 256), "DisplayVersion": text(1, 128),
        "ProductCode": PRODUCT_CODE, "UpgradeCode": PRODUCT_CODE, "InstallerType": INSTALLER_TYPE}), 1, 128),
}
RULES = {
    "version": mapping(VERSION_FIELDS, VERSION_FIELDS, dict(
        COMMON, DefaultLocale=LOCALE, ManifestType=one_of("version"))),
    "installer": mapping(
        INSTALLER_FIELDS, ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
        dict(COMMON, **INSTALLER_RULES, ManifestType=one_of("installer"), Installers=list_of(mapping(
            INSTALLER_ITEM_FIELDS, ["Architecture", "InstallerUrl", "InstallerSha256"],
            dict(INSTALLER_RULES, Architecture=one_of("x86", "x64", "arm", "arm64", "neutral"),
                 InstallerUrl=HTTPS_URL, InstallerSha256=SHA256)), 1, 1024))),
    "defaultLocale": mapping(
        DEFAULT_LOCALE_FIELDS, ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                                "License", "ShortDescription", "ManifestType", "ManifestVersion"],
        dict(COMMON, PackageLocale=LOCALE, Publisher=text(2, 256), PackageName=text(2, 256), License=text(3, 512),
             ShortDescription=text(3, 256), ManifestType=one_of("defaultLocale"))),
}


def load(path, kind, faults):
    """The manifest file `path` of type `kind`, parsed, or None; checks its bytes and header."""
    name = os.path.basename(path)
    try:
        raw = open(path, "rb").read()
    except OSError as e:
        faults.append(f"{name}: {e.strerror}")
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        faults.append(f"{name}: not UTF-8 ({e})")
        return None
    if text.startswith("\ufeff"):
        faults.append(f"{name}: starts with a byte order mark")
    header = f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind.lower()}.{MANIFEST_VERSION}.schema.json"
    comments = [line for line in text.splitlines() if line.startswith("#")]
    if header not in comments:
        faults.append(f"{name}: no header line {header!r} among {comments}")
    return yaml.safe_load(text)


def registration(path):
    """The key name and string values of the one key of a `reg export` file (UTF-16 with a byte order mark)."""
    key, values = None, {}
    for line in open(path, "rb").read().decode("utf-16").splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
        elif line.startswith('"') and '"="' in line:
            name, value = line[1:-1].split('"="', 1)
            values[name] = value.replace('\\"', '"').replace("\\\\", "\\")
    return key, values


def check(m, files, a, sha256):
    """The faults of the parsed manifest m (type -> data): the field rules, then the expected values."""
    faults = []
    for kind, data in m.items():
        faults += RULES[kind](data, files[kind])

    def expect(name, data, field, wanted):
        got = data.get(field) if isinstance(data, dict) else None
        if got != wanted:
            faults.append(f"{name}: {field} is {got!r}, expected {wanted!r}")

    for kind, data in m.items():
        expect(files[kind], data, "PackageIdentifier", a.package_id)
        expect(files[kind], data, "PackageVersion", a.version)
        expect(files[kind], data, "ManifestType", kind)
        expect(files[kind], data, "ManifestVersion", MANIFEST_VERSION)

    expect(files["version"], m["version"], "DefaultLocale", "zh-CN")

    name, loc = files["defaultLocale"], m["defaultLocale"]
    for field, wanted in [("PackageLocale", "zh-CN"), ("Publisher", "YUXA"), ("PackageName", "YUXA 客户端"),
                          ("License", a.license), ("ShortDescription", a.short_description)]:
        expect(name, loc, field, wanted)

    name, ins = files["installer"], m["installer"] if isinstance(m["installer"], dict) else {}
    entry = {"DisplayName": "YUXA 客户端", "Publisher": "YUXA", "DisplayVersion": a.version, "ProductCode": "YUXA"}
    silent = "--silent --no-run"
    for field, wanted in [("InstallerType", "exe"), ("Scope", "user"), ("UpgradeBehavior", "install"),
                          ("ProductCode", "YUXA"),
                          ("InstallModes", ["interactive", "silent", "silentWithProgress"]),
                          ("InstallerSwitches", {"Silent": silent, "SilentWithProgress": silent}),
                          ("AppsAndFeaturesEntries", [entry])]:
        expect(name, ins, field, wanted)
    installers = ins.get("Installers")
    if not isinstance(installers, list) or len(installers) != 1:
        faults.append(f"{name}: Installers is {installers!r}, expected a list of one installer")
    else:
        # The build writes the hash in capitals, as the community repository's manifests have it.
        for field, wanted in [("Architecture", "x64"), ("InstallerUrl", a.download_url), ("InstallerSha256", sha256)]:
            expect(name + ": Installers[0]", installers[0], field, wanted)

    if a.registration:
        key, values = registration(a.registration)
        registered = {"DisplayName": values.get("DisplayName"), "Publisher": values.get("Publisher"),
                      "DisplayVersion": values.get("DisplayVersion"), "ProductCode": (key or "").rsplit("\\", 1)[-1]}
        listed = (ins.get("AppsAndFeaturesEntries") or [{}])[0]
        if listed != registered:
            faults.append(f"{name}: AppsAndFeaturesEntries {listed} differ from the registration {registered}")
    return faults


def put(kind, path, value):
    """A damage: sets the field at path (keys and list indexes) of the kind's file to value."""
    def damage(m):
        data = m[kind]
        for step in path[:-1]:
            data = data[step]
        data[path[-1]] = value
    return damage


def drop(kind, path):
    """A damage: removes the field at path."""
    def damage(m):
        data = m[kind]
        for step in path[:-1]:
            data = data[step]
        del data[path[-1]]
    return damage


def lower_hash(m):
    entry = m["installer"]["Installers"][0]
    entry["InstallerSha256"] = entry["InstallerSha256"].lower()


# What a damaged manifest must give: a fault containing the text on the right.
DAMAGES = [
    ("an unknown top-level field", put("installer", ["InstallerLog"], "x"), "InstallerLog: unknown field"),
    ("a field of another manifest type", put("version", ["Moniker"], "yuxa"), "Moniker: unknown field"),
    ("an unknown switch", put("installer", ["InstallerSwitches", "LogFile"], "--log"), "LogFile: unknown field"),
    ("an unknown installer field", put("installer", ["Installers", 0, "Sha256"], "0" * 64), "Sha256: unknown field"),
    ("InstallerType EXE", put("installer", ["InstallerType"], "EXE"), "/InstallerType: 'EXE' is not one of"),
    ("Scope perUser", put("installer", ["Scope"], "perUser"), "/Scope: 'perUser' is not one of"),
    ("Architecture amd64", put("installer", ["Installers", 0, "Architecture"], "amd64"), "'amd64' is not one of"),
    ("UpgradeBehavior upgrade", put("installer", ["UpgradeBehavior"], "upgrade"), "'upgrade' is not one of"),
    ("InstallModes quiet", put("installer", ["InstallModes", 1], "quiet"), "InstallModes[1]: 'quiet' is not one of"),
    ("InstallModes twice silent", put("installer", ["InstallModes", 0], "silent"), "an item is listed twice"),
    ("InstallModes as a text", put("installer", ["InstallModes"], "silent"), "InstallModes: 'silent' is not a list"),
    ("ManifestType Installer", put("installer", ["ManifestType"], "Installer"), "'Installer' is not one of"),
    ("a lower-case hash", lower_hash, "InstallerSha256 is '"),
    ("a 63-digit hash", put("installer", ["Installers", 0, "InstallerSha256"], "A" * 63),
     "InstallerSha256: 63 characters"),
    ("a hash with a G", put("installer", ["Installers", 0, "InstallerSha256"], "G" * 64),
     "is not 64 hexadecimal digits"),
    ("no InstallerSha256", drop("installer", ["Installers", 0, "InstallerSha256"]), "InstallerSha256 is missing"),
    ("no Installers", drop("installer", ["Installers"]), "Installers is missing"),
    ("no DefaultLocale", drop("version", ["DefaultLocale"]), "DefaultLocale is missing"),
    ("no License", drop("defaultLocale", ["License"]), "License is missing"),
    ("a number for a version", put("version", ["PackageVersion"], 2.1), "PackageVersion: 2.1 is not a text"),
    ("a version with a slash", put("defaultLocale", ["PackageVersion"], "2/3"), "'2/3' is not a package version"),
    ("a one-part identifier", put("version", ["PackageIdentifier"], "YUXA"), "'YUXA' is not a package identifier"),
    ("an identifier with a space", put("installer", ["PackageIdentifier"], "YUXA.YUXA Client"),
     "'YUXA.YUXA Client' is not a package identifier"),
    ("ManifestVersion 1.10", put("version", ["ManifestVersion"], "1.10"), "'1.10' is not 3 numbers"),
    ("ManifestVersion 1.65536.0", put("defaultLocale", ["ManifestVersion"], "1.65536.0"), "a number above 65535"),
    ("PackageLocale zh_CN", put("defaultLocale", ["PackageLocale"], "zh_CN"), "'zh_CN' is not a locale name"),
    ("an http:// address", put("installer", ["Installers", 0, "InstallerUrl"], "http://dl.yuxa.example/a.exe"),
     "is not an https:// address"),
    ("a ShortDescription of 257 characters", put("defaultLocale", ["ShortDescription"], "说" * 257),
     "ShortDescription: 257 characters; 3 to 256"),
    ("a License of 2 characters", put("defaultLocale", ["License"], "许可"), "License: 2 characters; 3 to 512"),
    ("an empty switch", put("installer", ["InstallerSwitches", "Silent"], ""), "Silent: 0 characters; 1 to 512"),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("setup")
    p.add_argument("--version", required=True)
    p.add_argument("--download-url", required=True)
    p.add_argument("--package-id", default="YUXA.YUXAClient")
    p.add_argument("--license", default="Proprietary")
    p.add_argument("--short-description", default="YUXA 的 Windows 桌面客户端")
    p.add_argument("--registration")
    a = p.parse_args()

    pid = a.package_id
    files = {"version": f"{pid}.yaml", "installer": f"{pid}.installer.yaml", "defaultLocale": f"{pid}.locale.zh-CN.yaml"}
    faults = []
    present = sorted(os.listdir(a.dir)) if os.path.isdir(a.dir) else []
    if present != sorted(files.values()):
        faults.append(f"{a.dir} holds {present}, expected {sorted(files.values())}")
    m = {kind: load(os.path.join(a.dir, name), kind, faults) for kind, name in files.items()}
    sha256 = hashlib.sha256(open(a.setup, "rb").read()).hexdigest().upper()
    faults += check(m, files, a, sha256)

    if not faults:
        for what, damage, wanted in DAMAGES:
            damaged = copy.deepcopy(m)
            damage(damaged)
            found = check(damaged, files, a, sha256)
            if not any(wanted in f for f in found):
                faults.append(f"the checker misses {what}: expected a fault with {wanted!r}, found {found}")

    for f in faults:
        print("FAIL: " + f, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"{a.dir}: the manifest of {pid} {a.version} checks out, and each damaged copy is found out")


main()
