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

# Every file under the usual places, once: "SIZE PATH" lines.
find /usr/share /usr/lib /usr/bin /usr/include /usr/x86_64-w64-mingw32 /usr/i686-w64-mingw32 \
  /var/cache/apt/archives -type f -size +0 -printf '%s %p\n' 2>/dev/null > "$work/files"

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
find_add font 4 '.*\.(ttf|otf|woff2?)'
find_add mo 2 '.*\.mo'
find_add pdf 2 '.*\.pdf'
find_add pe 3 '.*\.(exe|dll)'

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
exit 0
