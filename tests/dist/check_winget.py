#!/usr/bin/env python3
"""The winget manifest of a release (tools/windows/make-winget) against the installer it was made for: the
three files winget's community repository takes, each with the fields its schema (1.6.0) requires, in their
forms, agreeing with each other and with the MSI (version, product code, SHA-256). A table of broken
manifests shows that the check refuses what winget's validation would.

usage: check_winget.py MANIFEST_DIR MSI
"""
import copy
import hashlib
import os
import re
import subprocess
import sys
import unittest

import yaml

MANIFEST_DIR, MSI = sys.argv[1:3]
del sys.argv[1:3]

IDENTIFIER = re.compile(r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$')
VERSION = re.compile(r'^[^\\/:*?"<>|\x01-\x1f]{1,128}$')
LOCALE = re.compile(r'^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$')
SHA256 = re.compile(r'^[A-Fa-f0-9]{64}$')
GUID = re.compile(r'^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$')
MANIFEST_VERSION = "1.6.0"

# Per file: the fields the schema requires, those it allows besides (the ones a manifest of ours may use),
# and the length limits of the texts.
REQUIRED = {
    "version": {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"},
    "defaultLocale": {"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                      "License", "ShortDescription", "ManifestType", "ManifestVersion"},
    "installer": {"PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"},
}
ALLOWED = {
    "version": set(),
    "defaultLocale": {"PublisherUrl", "PublisherSupportUrl", "PrivacyUrl", "Author", "PackageUrl",
                      "LicenseUrl", "Copyright", "CopyrightUrl", "Description", "Moniker", "Tags",
                      "ReleaseNotes", "ReleaseNotesUrl"},
    "installer": {"MinimumOSVersion", "InstallerType", "Scope", "InstallModes", "InstallerSwitches",
                  "UpgradeBehavior", "Commands", "ProductCode", "AppsAndFeaturesEntries", "ReleaseDate",
                  "ElevationRequirement", "InstallerLocale", "Platform"},
}
LENGTHS = {"Publisher": (2, 256), "PackageName": (2, 256), "License": (3, 512), "ShortDescription": (3, 256),
           "Description": (3, 10000), "Moniker": (1, 40), "Copyright": (3, 512)}
ARCHITECTURES = {"x86", "x64", "arm", "arm64", "neutral"}
INSTALLER_FIELDS = {"Architecture", "InstallerUrl", "InstallerSha256", "InstallerType", "Scope",
                    "InstallerSwitches", "ProductCode", "AppsAndFeaturesEntries", "InstallerLocale"}


def msi_properties(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    return dict(line.rstrip("\r").split("\t", 1) for line in out.splitlines()[3:] if "\t" in line)


def load(folder):
    """The manifest's files by type, each parsed."""
    files = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".yaml"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                files[name] = yaml.safe_load(f)
    return files


def problems(files, msi_sha256, properties):
    """What winget's validation would refuse in the manifest, or what disagrees with the MSI."""
    found = []
    by_type = {}
    for name, manifest in files.items():
        if not isinstance(manifest, dict):
            found.append(f"{name}: not a mapping")
            continue
        kind = manifest.get("ManifestType")
        if kind not in REQUIRED:
            found.append(f"{name}: ManifestType {kind!r}")
            continue
        by_type[kind] = (name, manifest)
        missing = REQUIRED[kind] - {k for k, v in manifest.items() if v not in (None, "", [])}
        found += [f"{name}: {field} is required" for field in sorted(missing)]
        unknown = set(manifest) - REQUIRED[kind] - ALLOWED[kind]
        found += [f"{name}: {field} is not a field of the schema" for field in sorted(unknown)]
        if manifest.get("ManifestVersion") != MANIFEST_VERSION:
            found.append(f"{name}: ManifestVersion {manifest.get('ManifestVersion')!r}")
        for field, (shortest, longest) in LENGTHS.items():
            if field in manifest and not (isinstance(manifest[field], str) and
                                          shortest <= len(manifest[field]) <= longest):
                found.append(f"{name}: {field} must be a text of {shortest} to {longest} characters")
        if "@" in yaml.safe_dump(manifest):
            found.append(f"{name}: a field was not filled in")
    if set(by_type) != set(REQUIRED):
        found.append(f"the manifest has {sorted(by_type)}, not the three files")
        return found

    version_name, version = by_type["version"]
    identifier = version.get("PackageIdentifier", "")
    locale = version.get("DefaultLocale", "")
    expected_names = {"version": f"{identifier}.yaml", "installer": f"{identifier}.installer.yaml",
                      "defaultLocale": f"{identifier}.locale.{locale}.yaml"}
    for kind, (name, manifest) in by_type.items():
        if name != expected_names[kind]:
            found.append(f"{name}: should be named {expected_names[kind]}")
        if manifest.get("PackageIdentifier") != identifier:
            found.append(f"{name}: PackageIdentifier differs from {version_name}'s")
        if str(manifest.get("PackageVersion")) != str(version.get("PackageVersion")):
            found.append(f"{name}: PackageVersion differs from {version_name}'s")
    if not IDENTIFIER.match(str(identifier)):
        found.append(f"PackageIdentifier {identifier!r} is not Publisher.Package")
    if not isinstance(version.get("PackageVersion"), str) or not VERSION.match(version["PackageVersion"]):
        found.append(f"PackageVersion {version.get('PackageVersion')!r} must be a text (quoted)")
    if version.get("PackageVersion") != properties.get("ProductVersion"):
        found.append(f"PackageVersion {version.get('PackageVersion')!r} is not the MSI's "
                     f"{properties.get('ProductVersion')!r}")
    if not LOCALE.match(str(locale)) or by_type["defaultLocale"][1].get("PackageLocale") != locale:
        found.append(f"DefaultLocale {locale!r} and the locale file's PackageLocale must agree")

    name, installer = by_type["installer"]
    entries = installer.get("Installers") or []
    if not isinstance(entries, list) or not entries:
        return found + [f"{name}: Installers must list at least one installer"]
    for number, entry in enumerate(entries, 1):
        where = f"{name}: installer {number}"
        unknown = set(entry) - INSTALLER_FIELDS
        found += [f"{where}: {field} is not a field of the schema" for field in sorted(unknown)]
        if entry.get("Architecture") not in ARCHITECTURES:
            found.append(f"{where}: Architecture {entry.get('Architecture')!r}")
        if not str(entry.get("InstallerUrl", "")).startswith("https://"):
            found.append(f"{where}: InstallerUrl must be an https address")
        digest = str(entry.get("InstallerSha256", ""))
        if not SHA256.match(digest):
            found.append(f"{where}: InstallerSha256 is not a SHA-256")
        elif digest.lower() != msi_sha256:
            found.append(f"{where}: InstallerSha256 is not the MSI's")
        if (entry.get("InstallerType") or installer.get("InstallerType")) != "msi":
            found.append(f"{where}: InstallerType must be msi")
        code = entry.get("ProductCode") or installer.get("ProductCode")
        if not GUID.match(str(code)) or code != properties.get("ProductCode"):
            found.append(f"{where}: ProductCode {code!r} is not the MSI's {properties.get('ProductCode')!r}")
        switches = entry.get("InstallerSwitches") or installer.get("InstallerSwitches") or {}
        if not switches.get("Silent") or not switches.get("SilentWithProgress"):
            found.append(f"{where}: InstallerSwitches needs Silent and SilentWithProgress")
    for entry in installer.get("AppsAndFeaturesEntries") or []:
        if entry.get("UpgradeCode") != properties.get("UpgradeCode"):
            found.append(f"{name}: AppsAndFeaturesEntries' UpgradeCode is not the MSI's")
    return found


class WingetManifestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = load(MANIFEST_DIR)
        with open(MSI, "rb") as f:
            cls.sha256 = hashlib.sha256(f.read()).hexdigest()
        cls.properties = msi_properties(MSI)

    def test_the_manifest_made_for_the_msi_is_sound(self):
        self.assertEqual(problems(self.files, self.sha256, self.properties), [])

    def test_broken_manifests_are_refused(self):
        def installer(m):
            return m["Orvane.VelmarUpdate.installer.yaml"]

        def locale(m):
            return m["Orvane.VelmarUpdate.locale.en-US.yaml"]

        def version(m):
            return m["Orvane.VelmarUpdate.yaml"]

        cases = [
            ("no licence", lambda m: locale(m).pop("License"), "License is required"),
            ("no publisher", lambda m: locale(m).update(Publisher=""), "Publisher is required"),
            ("another file's digest", lambda m: installer(m)["Installers"][0].update(InstallerSha256="0" * 64),
             "not the MSI's"),
            ("another product code", lambda m: installer(m).update(ProductCode="{" + "0" * 8 + "-0000-0000-0000-"
                                                                    + "0" * 12 + "}"), "ProductCode"),
            ("an unquoted version", lambda m: [f.update(PackageVersion=1.5) for f in m.values()],
             "must be a text"),
            ("a version the MSI does not carry", lambda m: [f.update(PackageVersion="1.49") for f in m.values()],
             "is not the MSI's"),
            ("a field left unfilled", lambda m: installer(m)["Installers"][0].update(InstallerUrl="@URL@"),
             "not filled in"),
            ("a plain http address", lambda m: installer(m)["Installers"][0].update(
                InstallerUrl="http://downloads.example/x.msi"), "https address"),
            ("a misspelt field", lambda m: locale(m).update(Licence="Proprietary"), "not a field"),
            ("no silent switches", lambda m: installer(m).pop("InstallerSwitches"), "Silent"),
            ("the version file missing", lambda m: m.pop("Orvane.VelmarUpdate.yaml"), "not the three files"),
            ("another identifier", lambda m: version(m).update(PackageIdentifier="Orvane"), "Publisher.Package"),
        ]
        for name, breaks, said in cases:
            with self.subTest(name):
                broken = copy.deepcopy(self.files)
                breaks(broken)
                found = problems(broken, self.sha256, self.properties)
                self.assertTrue(any(said in text for text in found), found)


if __name__ == "__main__":
    unittest.main(verbosity=2)
