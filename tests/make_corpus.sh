#!/usr/bin/env bash
# Builds a corpus of real files of many kinds from what this machine holds,
# for the content check's test (content_corpus_test.cc): OUT/KIND/NAME, with
# files cut from the start of bigger ones at several sizes. A kind the
# machine cannot give (no such file, no tool to make one) is left out with a
# line "skip KIND: REASON" on standard output.
# Usage: make_corpus.sh OUT
set -uo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

skip() { echo "skip $1: $2"; }
have() { command -v "$1" >/dev/null 2>&1; }

# add KIND FILE: the file whole, and its first 16, 100, 1 Ki, 4 Ki, 64 Ki and
# 1 Mi bytes where it is longer; at most 6 MiB of it.
add() {
  local kind=$1 file=$2 size n base
  [ -f "$file" ] && [ -s "$file" ] || return 1
  mkdir -p "$out/$kind"
  base=$(basename "$file")
  size=$(stat -c %s "$file")
  for n in 16 100 1024 4096 65536 1048576; do
    [ "$size" -gt "$n" ] && head -c "$n" "$file" > "$out/$kind/$n-$base"
  done
  head -c $((6 << 20)) "$file" > "$out/$kind/whole-$base"
  return 0
}

# add_whole KIND FILE: the file alone, for kinds that are random data from
# their first byte (no signature to cut at).
add_whole() {
  [ -f "$2" ] && [ -s "$2" ] || return 1
  mkdir -p "$out/$1" && cp "$2" "$out/$1/"
}

# made KIND FILE COMMAND...: runs COMMAND, which writes FILE, and adds that.
made() {
  local kind=$1 file=$2
  shift 2
  if ! have "$1"; then
    [ -d "$out/$kind" ] || skip "$kind" "no $1"
    return 1
  fi
  "$@" >/dev/null 2>&1 </dev/null
  add "$kind" "$file" || { [ -d "$out/$kind" ] || skip "$kind" "$1 made no file"; return 1; }
}

# Every file under the usual places, once: "SIZE PATH" lines.
find /usr/share /usr/lib /usr/bin /usr/include /usr/x86_64-w64-mingw32 /usr/i686-w64-mingw32 \
  /var/cache/apt/archives /var/cache/man /var/cache/fontconfig /var/lib/dpkg /var/log /etc -type f -size +0 -printf '%s %p\n' 2>/dev/null > "$work/files"

# find_add KIND COUNT REGEX: COUNT files of KIND whose path matches REGEX
# (extended), spread over the sizes found, the biggest first.
find_add() {
  local kind=$1 count=$2 found=0 file
  while IFS= read -r file; do
    add "$kind" "$file" && found=$((found + 1))
    [ "$found" -ge "$count" ] && break
  done < <(grep -E " $3\$" "$work/files" | sort -rn | awk -v n="$count" '{ line[NR] = $0 }
      END { step = NR > n ? int(NR / n) : 1; for (i = 1; i <= NR; i += step) print line[i] }' | cut -d' ' -f2-)
  [ "$found" -gt 0 ] || [ -d "$out/$kind" ] || skip "$kind" "none found on this machine"
}

# A text of some size to compress: the licences and manuals Debian ships.
text=$work/text.txt
cat /usr/share/common-licenses/* /usr/include/*.h 2>/dev/null | head -c $((2 << 20)) > "$text"

find_add text 2 '/usr/share/(common-licenses/[^/]+|doc/[^/]+/copyright)'
add text "$text"
find_add source 2 '/usr/include/[^/]+\.(h|hpp)'
find_add elf-program 3 '/usr/bin/[^/.]+'
find_add elf-library 2 '/usr/lib/[^/]+/lib[^/]+\.so[.0-9]*'
find_add ar-archive 2 '/usr/lib/[^/]+/lib[^/]+\.a'

for tool in gzip bzip2 xz zstd lz4; do
  if have $tool; then
    mkdir -p "$work/$tool"
    # xz's fastest preset: its default takes seconds here.
    level=""
    [ $tool = xz ] && level=-1
    $tool $level -c "$text" > "$work/$tool/text.$tool" 2>/dev/null && add "$tool" "$work/$tool/text.$tool"
    $tool $level -c /usr/bin/bash > "$work/$tool/bash.$tool" 2>/dev/null && add "$tool" "$work/$tool/bash.$tool"
  else
    skip "$tool" "no $tool program"
  fi
done

if have python3; then
  (cd "$work" && python3 -m zipfile -c text.zip text.txt >/dev/null 2>&1) && add zip "$work/text.zip"
fi
find_add zip 2 '.*\.(whl|jar|zip)'

if have dpkg-deb; then
  mkdir -p "$work/pkg/DEBIAN" "$work/pkg/usr/share/doc/corpus"
  printf 'Package: corpus\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: test\n' \
    > "$work/pkg/DEBIAN/control"
  cp "$text" "$work/pkg/usr/share/doc/corpus/"
  dpkg-deb --build "$work/pkg" "$work/corpus.deb" >/dev/null 2>&1 && add deb "$work/corpus.deb"
fi
find_add deb 2 '.*\.deb'

tar -cf "$work/files.tar" -C /usr/share/common-licenses . 2>/dev/null && add tar "$work/files.tar"
if have gzip; then
  tar -czf "$work/compressed.tar" -C "$work" gzip 2>/dev/null && add tar "$work/compressed.tar"
fi

find_add png 3 '.*\.png'
find_add gif 2 '.*\.gif'
find_add jpeg 2 '.*\.jpe?g'
find_add ico 2 '.*\.ico'
find_add ttf 3 '.*\.ttf'
find_add otf 3 '.*\.otf'
find_add woff 2 '.*\.woff2?'
find_add mo 2 '.*\.mo'
find_add pdf 2 '.*\.pdf'
find_add pe-exe 3 '.*\.exe'
find_add pe-dll 3 '.*\.dll'

if have python3; then
  # PCM audio of a noisy tone: nearly uniform low bytes.
  python3 - "$work/tone.wav" <<'PY' && add wav "$work/tone.wav"
import math, random, struct, sys, wave
random.seed(1)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", int(9000 * math.sin(i / 7) + random.gauss(0, 3000)),
                                       int(9000 * math.cos(i / 11) + random.gauss(0, 3000))) for i in range(300000)))
PY
  python3 - "$work/data.sqlite" <<'PY' && add sqlite "$work/data.sqlite"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table t (id integer primary key, name text, value real)")
db.executemany("insert into t values (?, ?, ?)", ((i, "row %d" % (i * 7919 % 10007), i / 3) for i in range(40000)))
db.commit()
PY
  mkdir -p "$work/py" && cp /usr/lib/python3*/os.py "$work/py/" 2>/dev/null || python3 -c 'import os, shutil, sys; shutil.copy(os.__file__, sys.argv[1])' "$work/py/os.py"
  python3 -c 'import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)' \
    "$work/py/os.py" "$work/py/os.pyc" && add pyc "$work/py/os.pyc"
  # A PDF whose page content is a deflated stream.
  python3 - "$work/doc.pdf" <<'PY' && add pdf "$work/doc.pdf"
import sys, zlib
content = zlib.compress(b"".join(b"BT /F1 12 Tf 72 %d Td (Line %d of the page) Tj ET\n" % (800 - i, i) for i in range(3000)))
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
           b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"]
pdf = b"%PDF-1.4\n"
for i, o in enumerate(objects, 1):
    pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
pdf += b"trailer << /Root 1 0 R >>\n%%EOF\n"
open(sys.argv[1], "wb").write(pdf)
PY
else
  skip wav-made "no python3"
  skip sqlite "no python3 to make a database"
  skip pyc "no python3 to compile a module"
fi
find_add wav 2 '.*\.wav'
if [ ! -d "$out/sqlite" ] && have sqlite3; then
  sqlite3 "$work/data.sqlite" "create table t (a, b); insert into t values (1, 'one'), (2, 'two');" && add sqlite "$work/data.sqlite"
fi

if have git; then
  # A git pack and its index, of the text and the shell.
  mkdir -p "$work/repo" && cp "$text" /usr/bin/bash "$work/repo/"
  (cd "$work/repo" && git init -q && git add -A && git -c user.name=t -c user.email=t@t.invalid commit -qm t &&
    git gc -q) >/dev/null 2>&1
  for f in "$work"/repo/.git/objects/pack/pack-*.pack; do add git-pack "$f"; done
  for f in "$work"/repo/.git/objects/pack/pack-*.idx; do add git-pack "$f"; done
  [ -d "$out/git-pack" ] || skip git-pack "git made no pack"
else
  skip git-pack "no git"
fi

if have openssl; then
  # DER private keys, whole only: a key cut short is no key (its declared
  # length no longer fits).
  mkdir -p "$out/der-key"
  { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" &&
    openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$out/der-key/pkcs8.der" &&
    openssl rsa -in "$work/key.pem" -traditional -outform DER -out "$out/der-key/pkcs1.der"; } >/dev/null 2>&1 ||
    skip der-key "openssl made no key"
else
  skip der-key "no openssl"
fi

if have mke2fs; then
  mkdir -p "$work/fs"
  cp "$text" /usr/bin/bash "$work/fs/" 2>/dev/null
  mke2fs -q -t ext4 -d "$work/fs" "$work/disk.ext4" 8M >/dev/null 2>&1 && add ext4 "$work/disk.ext4"
else
  skip ext4 "no mke2fs"
fi
# Compressed streams of the text: formats with a header, and two without
# (raw deflate, brotli), which are random data from their first byte.
mkdir -p "$work/z"
xz --format=lzma -1 -c "$text" > "$work/z/text.lzma" 2>/dev/null && add lzma "$work/z/text.lzma" || skip lzma "xz made no lzma stream"
for tool in lzip lzop compress; do
  made "$tool" "$work/z/text.$tool" sh -c "$tool -c < '$text' > '$work/z/text.$tool'"
  made "$tool" "$work/z/bash.$tool" sh -c "$tool -c < /usr/bin/bash > '$work/z/bash.$tool'"
done
if have brotli; then
  brotli -q 5 -c "$text" > "$work/z/text.br" && add_whole brotli "$work/z/text.br"
  head -c 3000 "$text" | brotli -c > "$work/z/note.br" && add_whole brotli "$work/z/note.br"
else
  skip brotli "no brotli"
fi
made 7z "$work/z/text.7z" 7z a -bd -mx=1 "$work/z/text.7z" "$text" /usr/bin/bash

# Archives and file system images of a few files.
mkdir -p "$work/tree/docs" && cp "$text" "$work/tree/docs/" && cp /usr/bin/bash "$work/tree/"
head -c 20000 "$text" > "$work/tree/docs/readme.txt"
made cpio "$work/files.cpio" sh -c "cd '$work/tree' && find . | cpio -o -H newc > '$work/files.cpio'"
made cab "$work/files.cab" gcab -c -z "$work/files.cab" "$work/tree/docs/text.txt" "$work/tree/bash"
made iso9660 "$work/files.iso" genisoimage -quiet -R -o "$work/files.iso" "$work/tree"
made squashfs "$work/files.sqfs" mksquashfs "$work/tree" "$work/files.sqfs" -quiet -noappend
if have mkfs.vfat && have mcopy; then
  mkfs.vfat -C "$work/fat.img" 8192 >/dev/null 2>&1 &&
    mcopy -i "$work/fat.img" "$work/tree/docs/text.txt" "$work/tree/bash" ::/ && add vfat "$work/fat.img"
else
  skip vfat "no mkfs.vfat or mcopy"
fi
if have rpmbuild; then
  mkdir -p "$work/rpm"
  cp "$text" "$work/rpm/text.txt"
  cat > "$work/rpm/corpus.rpmbuild" <<'RPM'
Name: corpus
Version: 1.0
Release: 1
Summary: test files
License: MIT
BuildArch: noarch
%description
Files to look at.
%install
mkdir -p %{buildroot}/usr/share/corpus
cp %{_sourcedir}/text.txt %{buildroot}/usr/share/corpus/
%files
/usr/share/corpus/text.txt
RPM
  rpmbuild -bb --quiet --nodeps --define "_topdir $work/rpm/top" --define "_sourcedir $work/rpm" \
    "$work/rpm/corpus.rpmbuild" >/dev/null 2>&1
  for f in "$work"/rpm/top/RPMS/*/*.rpm; do add rpm "$f"; done
  [ -d "$out/rpm" ] || skip rpm "rpmbuild made no package"
else
  skip rpm "no rpmbuild"
fi
find_add jar 2 '.*\.jar'
find_add whl 2 '.*\.whl'

# Java classes out of a jar on this machine.
jar=$(grep -E ' .*\.jar$' "$work/files" | sort -rn | head -1 | cut -d' ' -f2-)
if [ -n "$jar" ] && have python3; then
  python3 - "$jar" "$work/classes" <<'PY'
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted((i.file_size, i.filename) for i in z.infolist() if i.filename.endswith(".class"))
os.makedirs(sys.argv[2], exist_ok=True)
for size, name in names[::max(1, len(names) // 3)][:4]:
    open(os.path.join(sys.argv[2], name.replace("/", "_")), "wb").write(z.read(name))
PY
  for f in "$work"/classes/*.class; do add java-class "$f"; done
fi
[ -d "$out/java-class" ] || skip java-class "no jar with classes"
find_add elf-object 3 '.*\.o'

# OpenPGP: keys, signatures and messages of a key made here.
if have gpg; then
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 -p "$GNUPGHOME"
  g=(gpg --batch --quiet --pinentry-mode loopback --passphrase '')
  if "${g[@]}" --quick-gen-key 'Corpus Maker <corpus@example.org>' default default never >/dev/null 2>&1; then
    mkdir -p "$work/pgp"
    "${g[@]}" --export > "$work/pgp/public.gpg" && add gpg-public "$work/pgp/public.gpg"
    "${g[@]}" --export --armor > "$work/pgp/public.asc" && add gpg-public-armored "$work/pgp/public.asc"
    "${g[@]}" --export-secret-keys > "$work/pgp/secret.gpg" && add gpg-secret "$work/pgp/secret.gpg"
    "${g[@]}" --detach-sign -o "$work/pgp/text.sig" "$text" && add gpg-signature "$work/pgp/text.sig"
    "${g[@]}" --detach-sign --armor -o "$work/pgp/text.asc" "$text" && add gpg-signature-armored "$work/pgp/text.asc"
    "${g[@]}" --clearsign -o "$work/pgp/note.txt.asc" "$work/tree/docs/readme.txt" && add gpg-clearsigned "$work/pgp/note.txt.asc"
    "${g[@]}" --trust-model always -e -r corpus@example.org -o "$work/pgp/text.gpg" "$text" &&
      add gpg-encrypted "$work/pgp/text.gpg"
    gpg --batch --quiet --pinentry-mode loopback --passphrase secret -c -o "$work/pgp/sym.gpg" "$text" &&
      add gpg-symmetric "$work/pgp/sym.gpg"
    add gpg-keybox "$GNUPGHOME/pubring.kbx"
  else
    skip gpg "gpg made no key"
  fi
  gpgconf --kill all >/dev/null 2>&1
  unset GNUPGHOME
else
  skip gpg "no gpg"
fi

# Keys and certificates in their usual files; a raw 32-byte key is random
# data by nature.
if have openssl; then
  mkdir -p "$work/x509"
  ( cd "$work/x509" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj /CN=corpus.example.org &&
    openssl x509 -in cert.pem -outform DER -out cert.der &&
    openssl req -new -key key.pem -out req.csr -subj /CN=corpus.example.org &&
    openssl pkcs12 -export -in cert.pem -inkey key.pem -passout pass:corpus -out bundle.p12 &&
    openssl enc -aes-256-cbc -pbkdf2 -pass pass:corpus -in "$text" -out text.enc ) >/dev/null 2>&1
  add pem-key "$work/x509/key.pem"
  add x509-pem "$work/x509/cert.pem"
  add x509-der "$work/x509/cert.der"
  add csr "$work/x509/req.csr"
  add pkcs12 "$work/x509/bundle.p12"
  add openssl-enc "$work/x509/text.enc"
fi
add x509-pem /etc/ssl/certs/ca-certificates.crt
for kind in pem-key x509-pem x509-der csr pkcs12 openssl-enc; do
  [ -d "$out/$kind" ] || skip $kind "no openssl"
done
if have ssh-keygen; then
  ssh-keygen -q -t ed25519 -N '' -C corpus@example.org -f "$work/id_ed25519" >/dev/null 2>&1
  ssh-keygen -q -t rsa -b 2048 -N '' -C corpus@example.org -f "$work/id_rsa" >/dev/null 2>&1
  add ssh-private "$work/id_ed25519" && add ssh-private "$work/id_rsa"
  add ssh-public "$work/id_ed25519.pub" && add ssh-public "$work/id_rsa.pub"
else
  skip ssh-private "no ssh-keygen"
  skip ssh-public "no ssh-keygen"
fi
for n in 1 2; do
  head -c 32 /dev/urandom > "$work/raw-$n.key" && add_whole raw-key "$work/raw-$n.key"
done

# A repository's other files: loose objects, its index, a bundle.
if have git; then
  r=$work/repo2
  git init -q "$r" && cp "$work/tree/docs/readme.txt" "$text" "$r/" &&
    (cd "$r" && git add -A && git -c user.name=t -c user.email=t@t.invalid commit -qm corpus &&
     git bundle create -q ../repo.bundle HEAD) >/dev/null 2>&1
  for f in $(find "$r/.git/objects" -type f -path '*/objects/??/*' | head -4); do add git-loose "$f"; done
  add git-index "$r/.git/index"
  add git-bundle "$work/repo.bundle"
  for kind in git-loose git-index git-bundle; do [ -d "$out/$kind" ] || skip $kind "git made none"; done
fi

# Video and audio: a test picture and a tone with noise, in each container
# and raw stream.
if have ffmpeg; then
  m=$work/media
  mkdir -p "$m"
  v=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=2)
  a=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)+0.3*sin(2*PI*660*t)*sin(t)+0.05*(random(0)-0.5):s=44100:d=3")
  # ff KIND FILE INPUT-AND-OUTPUT-OPTIONS...
  ff() {
    local kind=$1 file=$m/$2
    shift 2
    ffmpeg -nostdin -y -v error "$@" "$file" >/dev/null 2>&1 && add "$kind" "$file" || skip "$kind" "ffmpeg made no $2"
  }
  ff h264 clip.h264 "${v[@]}" -c:v libx264 -preset veryfast -f h264
  ff h265 clip.h265 "${v[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=none -f hevc
  ff ivf clip.ivf "${v[@]}" -c:v libvpx -deadline realtime -cpu-used 8 -f ivf
  ff y4m clip.y4m "${v[@]}" -frames:v 8 -pix_fmt yuv420p
  ff mkv clip.mkv "${v[@]}" "${a[@]}" -c:v libx264 -preset veryfast -c:a aac -shortest
  ff webm clip.webm "${v[@]}" "${a[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest
  ff mp4 clip.mp4 "${v[@]}" "${a[@]}" -c:v libx264 -preset veryfast -c:a aac -shortest
  ff mov clip.mov "${v[@]}" "${a[@]}" -c:v mpeg4 -c:a aac -shortest
  ff avi clip.avi "${v[@]}" "${a[@]}" -c:v mpeg4 -c:a libmp3lame -shortest
  ff mpeg-ts clip.ts "${v[@]}" "${a[@]}" -c:v mpeg2video -c:a mp2 -shortest
  ff mpeg-ps clip.mpg "${v[@]}" "${a[@]}" -c:v mpeg2video -c:a mp2 -shortest
  ff flv clip.flv "${v[@]}" "${a[@]}" -c:v flv1 -c:a libmp3lame -ar 44100 -shortest
  ff gif anim.gif "${v[@]}" -vf fps=8,scale=160:-1
  ff mp3 tone.mp3 "${a[@]}" -c:a libmp3lame
  ff aac tone.aac "${a[@]}" -c:a aac -f adts
  ff m4a tone.m4a "${a[@]}" -c:a aac
  ff flac tone.flac "${a[@]}" -c:a flac
  ff ogg tone.ogg "${a[@]}" -c:a libvorbis
  ff opus tone.opus "${a[@]}" -c:a libopus
  ff aiff tone.aiff "${a[@]}"
  ff au tone.au "${a[@]}"
  ff ac3 tone.ac3 "${a[@]}" -c:a ac3
  ff wma tone.wma "${a[@]}" -c:a wmav2
  ff wavpack tone.wv "${a[@]}" -c:a wavpack
else
  for kind in h264 h265 ivf y4m mkv webm mp4 mov avi mpeg-ts mpeg-ps flv mp3 aac m4a flac ogg opus aiff au ac3 wma wavpack; do
    skip $kind "no ffmpeg"
  done
fi

# Fonts of PostScript's Type 1 and their metrics.
find_add pfb 2 '.*\.(pfb|t1)'
find_add afm 2 '.*\.afm'

# What a system keeps in its own formats.
find_add terminfo 3 '.*/terminfo/[a-z]/(xterm|linux|screen|vt100)[^/]*'
find_add tzif 3 '/usr/share/zoneinfo/(Europe|America|Asia)/[^/]+'
find_add magic-mgc 1 '.*/magic\.mgc'
find_add ld-cache 1 '/etc/ld\.so\.cache'
find_add locale 3 '/usr/lib/locale/[^/]+/LC_[A-Z_]+'
find_add gconv-cache 1 '.*/gconv-modules\.cache'
find_add dpkg-status 1 '/var/lib/dpkg/status'
find_add fontconfig-cache 2 '/var/cache/fontconfig/[^/]+'
find_add mandb 1 '/var/cache/man/index\.db'
find_add journal 2 '/var/log/journal/.*\.journal'

# Text in the forms people and programs keep it.
find_add json 3 '.*\.json'
find_add xml 3 '.*\.xml'
find_add svg 3 '.*\.svg'
find_add html 3 '.*\.html?'
find_add css 2 '.*\.css'
find_add javascript 3 '.*\.js'
find_add markdown 3 '.*\.md'
find_add yaml 3 '.*\.ya?ml'
find_add toml 2 '.*\.toml'
find_add python 3 '.*\.py'
find_add perl 3 '.*\.p[lm]'
find_add shell 3 '.*\.sh'
find_add systemd-unit 2 '.*\.(service|socket|timer)'
find_add desktop 2 '.*\.desktop'
find_add cmake 2 '.*\.cmake'
find_add makefile 2 '.*/(GNU)?[Mm]akefile'
find_add postscript 2 '.*\.e?ps'
find_add xpm 2 '.*\.xpm'
find_add conf 3 '/etc/[^/]+\.conf'
find_add log 2 '/var/log/[^/]+\.log'
find_add passwd 2 '/etc/(passwd|group)'
mkdir -p "$work/text"
for f in $(grep -E ' /usr/share/man/man1/[^/]+\.1\.gz$' "$work/files" | sort -rn | sed -n '1p;40p;200p' | cut -d' ' -f2-); do
  zcat "$f" > "$work/text/$(basename "$f" .gz)" && add troff "$work/text/$(basename "$f" .gz)"
done
[ -d "$out/troff" ] || skip troff "no manual pages"
mo=$(grep -E ' .*\.mo$' "$work/files" | sort -rn | head -1 | cut -d' ' -f2-)
made po "$work/text/messages.po" msgunfmt -o "$work/text/messages.po" "$mo"
if have sqlite3 && [ -f "$work/data.sqlite" ]; then
  sqlite3 "$work/data.sqlite" .dump > "$work/text/dump.sql" && add sql "$work/text/dump.sql"
fi
[ -d "$out/sql" ] || skip sql "no sqlite3"
if have diff; then
  sed 's/the/THE/g; 200,260d' "$work/tree/docs/readme.txt" > "$work/text/readme.new"
  diff -u "$work/tree/docs/readme.txt" "$work/text/readme.new" > "$work/text/change.diff"
  add diff "$work/text/change.diff"
fi

# Pictures, documents, data files and short notes that python3 makes.
# Debian's own python3 has Pillow (python3-pil) where another one first on
# the path may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if have $python; then
  $python "$(dirname "$0")/corpus_files.py" "$out" "$work/py-made" "$text"
  for f in "$work"/py-made/*/*; do
    kind=$(basename "$(dirname "$f")")
    add "$kind" "$f"
  done
else
  skip python-made "no python3: no pictures, office files, notes in code pages"
fi
if have convert-im6.q16 && [ -f "$work/py-made/png/picture.png" ]; then
  mkdir -p "$work/im"
  convert-im6.q16 "$work/py-made/png/picture.png" "$work/im/picture.psd" >/dev/null 2>&1 && add psd "$work/im/picture.psd"
  convert-im6.q16 "$work/py-made/png/picture.png" -colors 64 "$work/im/picture.xpm" >/dev/null 2>&1 &&
    add xpm "$work/im/picture.xpm"
fi
[ -d "$out/psd" ] || skip psd "no ImageMagick"
exit 0
