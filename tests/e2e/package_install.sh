#!/usr/bin/env bash
# The Debian package end to end: built with cpack from the build folder, unpacked into a
# scratch root (the system is left alone), every file checked where the desktop, man and
# the programs look for it, then the installed server started offscreen by its command,
# with the shipped settings file edited to free ports, and one vote cast against it.
# Usage: package_install.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3

source "$source_dir/scripts/e2e-lib.sh"

# The package.
build_deb "$build"
echo "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = voxtal ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/voxtal/Config.ini ] ||
    fail "the settings file must be the package's configuration file"

root=$work/root
dpkg -x "$deb" "$root"
lib=$root/usr/lib/voxtal

# Dependencies: the run-time helpers no library scan finds, and for every shared library
# either program needs, the Debian package that holds it.
depends=$(dpkg-deb -f "$deb" Depends)
# The package names of Depends, one a line (versions and alternatives' bars dropped).
depend_names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }')
has_depend() { grep -qxF -- "$1" <<<"$depend_names"; }
for p in qt6-qpa-plugins qt6-translations-l10n fonts-wine xdg-utils; do
    has_depend "$p" || fail "Depends lacks $p: $depends"
done
# The pupils' computers find the teacher's through the system's mDNS daemon; a computer
# without it still votes to an address written in the settings.
recommends=$(dpkg-deb -f "$deb" Recommends)
tr ',|' '\n\n' <<<"$recommends" | awk 'NF { print $1 }' | grep -qxF avahi-daemon ||
    fail "Recommends lacks avahi-daemon: $recommends"
! has_depend avahi-daemon || fail "avahi-daemon must be recommended, not required: $depends"
owner_of() { # the package that installed a library file, by its path as the loader found it
    local path=$1 real candidate
    real=$(readlink -f "$path")
    for candidate in "$path" "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real"; do
        if dpkg-query -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1; then return; fi
    done
}
for prog in VoxtalServer Voxtal; do
    needed=$(LC_ALL=C readelf -d "$lib/$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "$prog needs no shared library at all?"
    # Read once: awk stops early, which would end a live ldd with SIGPIPE under pipefail.
    found=$(LC_ALL=C ldd "$lib/$prog")
    for soname in $needed; do
        # "name => /path (address)", or "/path (address)" for the dynamic loader itself.
        path=$(awk -v n="$soname" '
            $1 == n && $3 ~ /^\// { print $3; exit }
            $1 ~ /^\// && substr($1, length($1) - length(n)) == "/" n { print $1; exit }' <<<"$found")
        [ -n "$path" ] || fail "$prog: $soname is not found on this system"
        pkg=$(owner_of "$path")
        [ -n "$pkg" ] || fail "$prog: no Debian package holds $path"
        has_depend "$pkg" || fail "$prog needs $soname from $pkg, which Depends lacks: $depends"
    done
    echo "$prog: every library it needs comes from a package in Depends ($(wc -w <<<"$needed") libraries)"
done

# Programs, the settings file beside them, commands; nothing left in /opt.
[ ! -e "$root/opt" ] || fail "the package still has files in /opt"
for prog in VoxtalServer Voxtal; do
    [ -f "$lib/$prog" ] && [ -x "$lib/$prog" ] || fail "no program /usr/lib/voxtal/$prog"
done
config=$root/etc/voxtal/Config.ini
[ -f "$config" ] && [ ! -L "$config" ] || fail "no /etc/voxtal/Config.ini"
# Links between top-level folders are absolute, links within /usr relative.
[ "$(readlink "$lib/Config.ini")" = /etc/voxtal/Config.ini ] ||
    fail "/usr/lib/voxtal/Config.ini must be a link to /etc/voxtal/Config.ini, not $(readlink "$lib/Config.ini")"
for pair in voxtal-server:VoxtalServer voxtal:Voxtal; do
    command=${pair%%:*} prog=${pair#*:}
    [ "$(readlink "$root/usr/bin/$command")" = "../lib/voxtal/$prog" ] ||
        fail "/usr/bin/$command must be the link ../lib/voxtal/$prog, not $(readlink "$root/usr/bin/$command")"
    [ "$(readlink -f "$root/usr/bin/$command")" = "$(readlink -f "$lib/$prog")" ] ||
        fail "/usr/bin/$command does not lead to the program"
done

# Documentation: the copyright file in the machine-readable format, the changelog of this
# version, a manual page for each command in English and in Russian.
doc=$root/usr/share/doc/voxtal
[ "$(head -n1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not in the machine-readable format"
grep -qE '^Files: \*$' "$doc/copyright" && grep -qE '^Copyright: .+' "$doc/copyright" &&
    grep -qE '^License: .+' "$doc/copyright" || fail "the copyright file lacks Files, Copyright or License"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest entry is not version $version"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = voxtal ] || fail "the changelog names another package"
check_manual() { # [ru] NAME WORD...
    local dir=man1
    if [ "$1" = ru ]; then dir=ru/man1; shift; fi
    local page=$root/usr/share/man/$dir/$1.1.gz text
    shift
    [ -f "$page" ] || fail "no manual page $(basename "$page")"
    # Rendered as man shows it; any warning of the formatter fails.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>"$work/man.err" | col -b)
    [ ! -s "$work/man.err" ] || fail "$page: $(cat "$work/man.err")"
    for word in "$@"; do
        grep -qF -- "$word" <<<"$text" || fail "the manual page of $(basename "$page" .1.gz) does not mention $word"
    done
}
common_words=(/etc/voxtal/Config.ini /usr/lib/voxtal/Config.ini TCPServerPort Hint5 Hint4 Hint3 TCPTimeout
              "http://host:7123/" Language=ru)
server_words=(/usr/lib/voxtal/VoxtalServer HTTPServerHost HTTPServerPort IsOneIPOneVoice MaxLogLines
              MaxLogMegabytes JoinHost HistoryFile ServerName= Discovery=1 _voxtal._tcp "voxtal(1)")
client_words=(/usr/lib/voxtal/Voxtal TCPServerHost TCPServerHost=auto TCPReadTimeout "voxtal-server(1)")
check_manual voxtal-server "${common_words[@]}" "${server_words[@]}" SETTINGS
check_manual voxtal "${common_words[@]}" "${client_words[@]}" SETTINGS
check_manual ru voxtal-server "${common_words[@]}" "${server_words[@]}" НАСТРОЙКИ
check_manual ru voxtal "${common_words[@]}" "${client_words[@]}" НАСТРОЙКИ
# man finds each page by its name: the Russian one with -L ru (as in a Russian desktop
# session), the English one otherwise.
for page in voxtal-server voxtal; do
    for pair in ru:ru/man1 C:man1 en_GB:man1; do
        found=$(MANPATH=$root/usr/share/man man -L "${pair%%:*}" -w "$page") ||
            fail "man -L ${pair%%:*} does not find $page"
        [ "$found" = "$root/usr/share/man/${pair#*:}/$page.1.gz" ] ||
            fail "man -L ${pair%%:*} $page finds $found"
    done
done

# Desktop entries with their English and Russian names, commands and icons; icons at every
# size.
check_entry() {
    local file=$root/usr/share/applications/$1 name=$2 ru_name=$3 command=$4 icon=$5
    [ -f "$file" ] || fail "no desktop entry $1"
    for line in "[Desktop Entry]" "Type=Application" "Name=$name" "Name[ru]=$ru_name" \
                "Exec=$command" "Icon=$icon" "Terminal=false"; do
        grep -qxF "$line" "$file" || fail "$1 lacks the line: $line"
    done
    # Every text a menu shows has its Russian variant.
    for key in Name GenericName Comment; do
        grep -qE "^$key=." "$file" || fail "$1 has no $key"
        grep -qE "^$key\[ru\]=." "$file" || fail "$1 has no $key[ru]"
    done
    [ -x "$root/usr/bin/$command" ] || fail "$1 starts $command, which the package does not install"
    desktop-file-validate "$file" || fail "$1 is not a valid desktop entry"
    for size in 16 32 48 64; do
        local png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        [ -f "$png" ] || fail "no icon $icon at ${size}px"
        # Width and height from the PNG header.
        [ "$("$py" -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png")" = "${size}x${size}" ] ||
            fail "$png is not ${size}x${size}"
    done
}
check_entry voxtal-server.desktop "Voxtal Server" "Вокстал — сервер" voxtal-server voxtal-server
check_entry voxtal.desktop "Voxtal" "Вокстал" voxtal voxtal

# AppStream: both programs listed, valid, each launching its desktop entry, each with the
# pictures of the README and their captions, named in English and in Russian as in the desktop
# menu.
metainfo=$root/usr/share/metainfo
appstreamcli validate --no-net --pedantic "$metainfo"/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "the AppStream metadata is not valid"; }
"$py" - "$metainfo" "$root/usr/share/applications" "$source_dir/docs/screenshots" "$version" <<'EOF' ||
import os, sys
import xml.etree.ElementTree as ET

metainfo, applications, screenshots, version = sys.argv[1:5]
LANG = "{http://www.w3.org/XML/1998/namespace}lang"
want = {  # desktop entry: pictures with their captions
    "voxtal-server.desktop": {"server.png": "The teacher's window",
                              "voting-page.png": "The voting page in a browser"},
    "voxtal.desktop": {"client.png": "A pupil's window"},
}
seen = {}
for name in sorted(os.listdir(metainfo)):
    component = ET.parse(os.path.join(metainfo, name)).getroot()
    cid = component.findtext("id")
    assert name == cid + ".metainfo.xml", f"{name}: the file is not named after its id {cid}"
    assert component.get("type") == "desktop-application", f"{cid}: not a desktop application"
    launchable = component.findtext("launchable[@type='desktop-id']")
    assert os.path.isfile(os.path.join(applications, launchable)), f"{cid}: no desktop entry {launchable}"
    release = component.find("releases/release")
    assert release is not None and release.get("version") == version, f"{cid}: no release {version}"
    pictures = {}
    for shot in component.findall("screenshots/screenshot"):
        url = shot.findtext("image")
        picture = url.rsplit("/", 1)[-1]
        assert url.startswith("https://voxtal.example.org/"), f"{cid}: picture outside the project: {url}"
        assert os.path.isfile(os.path.join(screenshots, picture)), f"{cid}: no picture {picture} in the project"
        pictures[picture] = shot.findtext("caption")
    seen[launchable] = pictures
    # In an English and in a Russian desktop the centre shows the names and summaries the menu
    # shows.
    entry = dict(line.split("=", 1) for line in
                 open(os.path.join(applications, launchable), encoding="utf-8").read().splitlines()
                 if "=" in line)
    for tag, key in (("name", "Name"), ("summary", "Comment")):
        for lang, suffix in ((None, ""), ("ru", "[ru]")):
            texts = [e.text for e in component.findall(tag) if e.get(LANG) == lang]
            assert texts == [entry.get(key + suffix)], \
                f"{cid}: {tag} {lang or 'en'} {texts} is not the desktop entry's {entry.get(key + suffix)}"
assert seen == want, f"the software centre would list {seen}, expected {want}"
print("AppStream metadata: both programs, their desktop entries and pictures")
EOF
    fail "the AppStream metadata does not list both programs as expected"

# The shipped settings file: UTF-8, comments, the section header and the one key that makes
# a pupil's computer find the teacher's server; every other key shown.
"$py" -c 'import sys; open(sys.argv[1], encoding="utf-8", errors="strict").read()' "$config" ||
    fail "the settings file is not UTF-8"
active=$(grep -vE '^[[:space:]]*(;|$)' "$config" | grep -vxF '[Voxtal]' || true)
[ "$active" = TCPServerHost=auto ] ||
    fail "the shipped settings file must set TCPServerHost=auto and nothing else: $active"
for key in TCPServerPort TCPTimeout TCPReadTimeout HTTPServerHost HTTPServerPort Hint5 Hint4 Hint3 \
           IsOneIPOneVoice MaxLogLines MaxLogMegabytes JoinHost HistoryFile Language ServerName Discovery; do
    grep -qE "^;$key=" "$config" || fail "the settings file does not show $key"
done

# A teacher's edit: the two ports, uncommented and changed to free ones; the rest untouched.
read -r vote_port http_port < <(free_ports 2)
sed -i -e "s/^;TCPServerPort=.*/TCPServerPort=$vote_port/" \
       -e "s/^;HTTPServerPort=.*/HTTPServerPort=$http_port/" "$config"

# The server started by its command, as the desktop entry starts it. The scratch root is laid
# over / in a mount namespace of the server's own (root may do that; the system sees
# nothing), so the command, the program's folder and the absolute link to the settings file
# all resolve as on an installed system. Elsewhere the link is pointed into the scratch root.
lay_over_root='
    mount -t overlay overlay -o "lowerdir=$1/etc:/etc" /etc &&
    mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr &&
    [ "$(command -v voxtal-server)" = /usr/bin/voxtal-server ] &&
    [ -f /usr/lib/voxtal/Config.ini ]'
if unshare --mount sh -c "$lay_over_root" sh "$root" 2>/dev/null; then
    echo "running the server as installed: voxtal-server in a mount namespace over the unpacked root"
    QT_QPA_PLATFORM=offscreen start_bg unshare --mount sh -c "$lay_over_root && exec voxtal-server" \
        sh "$root" >"$work/server.log" 2>&1
else
    echo "no mount namespace here: the settings link is pointed into the unpacked root"
    ln -sfn "$config" "$lib/Config.ini"
    QT_QPA_PLATFORM=offscreen start_bg "$root/usr/bin/voxtal-server" >"$work/server.log" 2>&1
fi
server_pid=${pids[-1]}

# One vote over the vote protocol, then the voting page: its captions are the built-in
# defaults, as their keys stayed commented out.
if ! "$py" - "$vote_port" "$http_port" "$server_pid" <<'EOF'; then
import os, socket, sys, time

vote_port, http_port, pid = (int(a) for a in sys.argv[1:4])

def connect(port):
    deadline = time.monotonic() + 30
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            os.kill(pid, 0)  # the server must still be running
            if time.monotonic() > deadline:
                sys.exit("nothing listens on port %d" % port)
            time.sleep(0.05)

def read_all(s):
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    return data

with connect(vote_port) as s:
    s.sendall(b"VOXTAL\r\nPC\r\n5\r\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(64)
        if not chunk:
            break
        answer += chunk
    if answer != b"OK\r\n":
        sys.exit("vote answered %r instead of OK" % answer)
    s.sendall(b"QUIT\r\n")
    print("vote of grade 5 answered OK on port", vote_port)

with connect(http_port) as s:
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    page = read_all(s)
    if not page.startswith(b"HTTP/1.1 200 "):
        sys.exit("voting page answered %r" % page[:80])
    for hint in ("Все классно!", "Нормально.", "Так себе..."):
        if ('alt="%s"' % hint).encode() not in page:
            sys.exit("voting page lacks the default caption %s" % hint)
    print("voting page served on port", http_port)
EOF
    cat "$work/server.log" >&2
    fail "the installed server did not take the vote"
fi
kill -0 "$server_pid" 2>/dev/null || fail "the installed server has ended"
echo "installed package: files in place, server counted a vote"
