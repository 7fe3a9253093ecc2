#!/usr/bin/python3
"""Makes the KeePass fixtures in tests/data/kdbx/ with the real peers.

keepassxc-cli (Debian package keepassxc) imports content.xml, a KeePass XML
document written below, into new databases; pykeepass (python3-pykeepass)
re-saves some of them with other key derivations and ciphers (cheap
parameters, so the tests open them quickly) and reads every file back into
expected.json, the contents the tests compare against. Each file is opened
once more with keepassxc-cli, so both peers agree on every fixture.

Run with Debian's interpreter: /usr/bin/python3 scripts/make_kdbx_fixtures.py
The output is committed; the script is kept for whoever needs another file.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import uuid

import pykeepass
from construct import Container

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "kdbx")
PASSWORD = "fixture-pass"

KDF_AES = uuid.UUID("c9d9f39a-628a-4460-bf74-0d08c18a4fea").bytes
KDF_ARGON2D = uuid.UUID("ef636ddf-8c29-444b-91f7-a9a403e30a0c").bytes
KDF_ARGON2ID = uuid.UUID("9e298b19-56db-4773-b23d-fc3ec6f0a1e6").bytes


def u(n):
    """A fixed uuid, base64 as KeePass XML writes it."""
    return base64.b64encode(bytes([n]) * 16).decode()


ATTACHMENT = base64.b64encode("recovery codes\n1111\n2222\n".encode()).decode()


def string(key, value, protect=False):
    attr = ' ProtectInMemory="True"' if protect else ""
    return f"<String><Key>{key}</Key><Value{attr}>{value}</Value></String>"


def times(created, modified):
    return (f"<Times><CreationTime>{created}</CreationTime>"
            f"<LastModificationTime>{modified}</LastModificationTime>"
            f"<LastAccessTime>{modified}</LastAccessTime>"
            f"<ExpiryTime>{modified}</ExpiryTime><Expires>False</Expires>"
            f"<UsageCount>0</UsageCount><LocationChanged>{modified}</LocationChanged></Times>")


def entry(n, strings, created="2020-01-02T03:04:05Z", modified="2021-06-07T08:09:10Z",
          tags="", extra="", history=""):
    return (f"<Entry><UUID>{u(n)}</UUID><Tags>{tags}</Tags>{times(created, modified)}"
            + "".join(strings) + extra
            + (f"<History>{history}</History>" if history else "") + "</Entry>")


def group(n, name, body):
    return (f"<Group><UUID>{u(n)}</UUID><Name>{name}</Name>"
            f"{times('2019-05-06T07:08:09Z', '2019-05-06T07:08:09Z')}{body}</Group>")


def custom_data(kdbx4):
    """KeePassXC writes KDBX 4 whenever a group holds custom data."""
    if not kdbx4:
        return ""
    return "<CustomData><Item><Key>fixture</Key><Value>kdbx4</Value></Item></CustomData>"


def content_xml(kdbx4):
    github_strings = [
        string("Title", "GitHub"), string("UserName", "alice@example.com"),
        string("Password", "gh-S3cret!", True), string("URL", "https://github.com/login"),
        string("Notes", "First line&#13;\nSecond line \u2014 caf\u00e9 \u00f1 \u65e5\u672c"),
        string("Recovery code", "RC-1234-5678", True), string("Account No", "42"),
        string("otp", "otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&amp;period=30&amp;digits=6&amp;issuer=GitHub", True),
    ]
    history = (
        entry(10, [string("Title", "GitHub"), string("UserName", "alice@example.com"),
                   string("Password", "old-one", True)],
              modified="2020-03-01T00:00:00Z")
        + entry(10, [string("Title", "GitHub"), string("UserName", "alice@example.com"),
                     string("Password", "old-two", True)],
                modified="2020-09-01T00:00:00Z"))
    github = entry(10, github_strings, tags="Favorite;dev", history=history,
                   extra='<Binary><Key>recovery.txt</Key><Value Ref="0"/></Binary>')
    untitled = entry(11, [string("Title", ""), string("UserName", "bob"),
                          string("Password", "b0b-pass", True),
                          string("URL", "https://mail.example.org/inbox")],
                     created="2022-02-02T02:02:02Z", modified="2022-02-03T02:02:02Z")
    legacy = entry(12, [string("Title", "Bank"), string("UserName", "carol"),
                        string("Password", "c4rol", True),
                        string("Email", "carol@bank.example"),
                        string("TOTP Seed", "GEZDGNBVGY3TQOJQ", True),
                        string("TOTP Settings", "30;8")])
    work_mail = entry(13, [string("Title", "Mail"), string("UserName", "alice@work.example"),
                           string("Password", "w0rk", True)])
    home_mail = entry(14, [string("Title", "Mail"), string("UserName", "alice@home.example"),
                           string("Password", "h0me", True)])
    binned = entry(15, [string("Title", "Old forum"), string("UserName", "al"),
                        string("Password", "f0rum", True)])
    root = group(1, "Root",
                 custom_data(kdbx4) + github + untitled + legacy
                 + group(2, "Work", group(3, "Email", work_mail))
                 + group(4, "Home", group(5, "Email", home_mail))
                 + group(6, "Recycle Bin", binned))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<KeePassFile><Meta>'
            "<Generator>fixture</Generator><DatabaseName>Fixture</DatabaseName>"
            f"<RecycleBinEnabled>True</RecycleBinEnabled><RecycleBinUUID>{u(6)}</RecycleBinUUID>"
            f'<Binaries><Binary ID="0" Compressed="False">{ATTACHMENT}</Binary></Binaries>'
            f"</Meta><Root>{root}<DeletedObjects/></Root></KeePassFile>\n")


def small_xml(kdbx4):
    body = custom_data(kdbx4) + entry(20, [string("Title", "Only"), string("UserName", "solo"),
                      string("Password", "s0lo", True)])
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<KeePassFile><Meta>'
            f"<Generator>fixture</Generator></Meta><Root>{group(1, 'Root', body)}"
            "</Root></KeePassFile>\n")


def run(args, stdin=""):
    subprocess.run(args, input=stdin.encode(), check=True, capture_output=True)


def keepassxc_import(xml, target, password, key_file):
    xml_path = target + ".xml"
    with open(xml_path, "w", encoding="utf-8") as f:
        f.write(xml)
    if os.path.exists(target):
        os.remove(target)
    args = ["keepassxc-cli", "import", "-q"]
    stdin = ""
    if password:
        args.append("-p")
        stdin = f"{password}\n{password}\n"
    if key_file:
        args += ["--set-key-file", key_file]
    run(args + [xml_path, target], stdin)
    os.remove(xml_path)


def kdf_items(kind):
    if kind == "aes":
        return [(66, "$UUID", KDF_AES), (5, "R", 1000), (66, "S", os.urandom(32))]
    kdf = KDF_ARGON2D if kind == "argon2d" else KDF_ARGON2ID
    return [(66, "$UUID", kdf), (66, "S", os.urandom(32)), (4, "P", 2),
            (5, "M", 1024 * 1024), (5, "I", 2), (4, "V", 0x13)]


def resave(path, password, key_file, kdf, cipher):
    """Re-saves a KDBX 4 file with another key derivation and cipher."""
    kp = pykeepass.PyKeePass(path, password=password, keyfile=key_file)
    header = kp.kdbx.header.value.dynamic_header
    items = kdf_items(kdf)
    params = Container()
    for i, (kind, key, value) in enumerate(items):
        following = items[i + 1][0] if i + 1 < len(items) else 0
        params[key] = Container(type=kind, key=key, value=value, next_byte=following)
    header.kdf_parameters.data.dict = params
    header.cipher_id.data = cipher
    header.encryption_iv.data = os.urandom(12 if cipher == "chacha20" else 16)
    del kp.kdbx.header["data"]  # rebuild the header from the edited fields
    kp.save()


def keepassxc_check(path, password, key_file):
    args = ["keepassxc-cli", "ls", "-q", "-R"]
    if key_file:
        args += ["-k", key_file]
    if not password:
        args.append("--no-password")
    run(args + [path], f"{password}\n" if password else "")


def pykeepass_time(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ") if t else ""


def dump(path, password, key_file):
    """The contents as pykeepass reads them."""
    kp = pykeepass.PyKeePass(path, password=password, keyfile=key_file)
    standard = {"Title", "UserName", "Password", "URL", "Notes"}

    def group_path(g):
        names = []
        while g is not None and g.parentgroup is not None:
            names.insert(0, g.name)
            g = g.parentgroup
        return "/".join(names)

    entries = []
    for e in kp.entries:
        strings = {}
        protected = []
        for s in e._element.findall("String"):
            key = s.find("Key").text
            value = s.find("Value")
            if key not in standard:
                strings[key] = value.text or ""
            if value.get("Protected") == "True":
                protected.append(key)
        entries.append({
            "uuid": str(e.uuid), "group": group_path(e.group),
            "title": e.title or "", "username": e.username or "",
            "password": e.password or "", "url": e.url or "", "notes": e.notes or "",
            "strings": strings, "protected": sorted(protected),
            "tags": [t for tag in (e.tags or []) for t in tag.split(",") if t], "created": pykeepass_time(e.ctime),
            "modified": pykeepass_time(e.mtime), "history": len(e.history),
            "attachments": len(e.attachments)})
    groups = sorted(group_path(g) for g in kp.groups if g.parentgroup is not None)
    bin_group = kp.recyclebin_group
    return {"version": f"{kp.version[0]}.{kp.version[1]}",
            "cipher": kp.encryption_algorithm, "kdf": kp.kdf_algorithm,
            "recycle_bin": group_path(bin_group) if bin_group else "",
            "groups": groups, "entries": sorted(entries, key=lambda e: (e["group"], e["uuid"]))}


def write_key_files():
    key = bytes(range(1, 33))
    files = {}
    files["key-xml1.keyx"] = ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile><Meta><Version>1.00'
                              "</Version></Meta><Key><Data>" + base64.b64encode(key).decode()
                              + "</Data></Key></KeyFile>\n").encode()
    hexkey = key.hex().upper()
    check = hashlib.sha256(key).digest()[:4].hex().upper()
    grouped = " ".join(hexkey[i:i + 8] for i in range(0, 64, 8))
    files["key-xml2.keyx"] = ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n\t<Meta>\n'
                              "\t\t<Version>2.0</Version>\n\t</Meta>\n\t<Key>\n"
                              f'\t\t<Data Hash="{check}">\n\t\t\t{grouped}\n\t\t</Data>\n'
                              "\t</Key>\n</KeyFile>\n").encode()
    files["key-binary32.key"] = bytes(range(100, 132))
    files["key-hex64.key"] = bytes(range(200, 232)).hex().encode()
    files["key-other.key"] = "any file at all is a key: its SHA-256 is used\n".encode()
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    return list(files)


def main():
    os.makedirs(OUT, exist_ok=True)
    made = []  # (file, password, key file)

    # The whole content in KDBX 3.1 (AES-KDF, AES-256) and KDBX 4 variants.
    target = os.path.join(OUT, "content-kdbx31.kdbx")
    keepassxc_import(content_xml(False), target, PASSWORD, None)
    made.append((target, PASSWORD, None))
    for kdf, cipher in (("aes", "aes256"), ("argon2d", "aes256"), ("argon2id", "chacha20"),
                        ("argon2d", "chacha20"), ("aes", "chacha20")):
        target = os.path.join(OUT, f"content-kdbx4-{kdf}-{cipher}.kdbx")
        keepassxc_import(content_xml(True), target, PASSWORD, None)
        resave(target, PASSWORD, None, kdf, cipher)
        made.append((target, PASSWORD, None))

    # Every kind of key file, alone and with the password.
    for key_name in write_key_files():
        key_path = os.path.join(OUT, key_name)
        stem = key_name.rsplit(".", 1)[0]
        for password, label in ((None, "only"), (PASSWORD, "and-password")):
            target = os.path.join(OUT, f"{stem}-{label}.kdbx")
            keepassxc_import(small_xml(True), target, password, key_path)
            resave(target, password, key_path, "argon2id", "chacha20")
            made.append((target, password, key_path))

    # A Twofish file, for its refusal.
    target = os.path.join(OUT, "twofish.kdbx")
    keepassxc_import(small_xml(True), target, PASSWORD, None)
    resave(target, PASSWORD, None, "argon2id", "twofish")
    made.append((target, PASSWORD, None))

    expected = {}
    for path, password, key_file in made:
        keepassxc_check(path, password, key_file)
        name = os.path.basename(path)
        expected[name] = {"password": password or "",
                          "key_file": os.path.basename(key_file) if key_file else "",
                          "contents": dump(path, password, key_file)}
    with open(os.path.join(OUT, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, indent=1, ensure_ascii=False, sort_keys=True)
        f.write("\n")
    print(f"{len(made)} files in {OUT}")


if __name__ == "__main__":
    sys.exit(main())
