"""Files of the content check's corpus that python3 makes (make_corpus.sh).

Usage: corpus_files.py OUT WORK TEXT

Pictures, office documents, data and text files go to WORK/KIND/NAME, for
make_corpus.sh to cut at its sizes. Short notes (16 to 256 bytes, in UTF-8,
UTF-16 and the code pages of Windows, DOS, KOI8 and East Asia) and raw
deflate streams go to OUT/KIND/NAME as they are. A kind that cannot be made
here is named on standard output as "skip KIND: REASON".
"""
import io
import itertools
import json
import math
import os
import pickle
import random
import struct
import sys
import unicodedata
import zipfile
import zlib

out, work, text_path = sys.argv[1:4]
text = open(text_path, "rb").read()
rng = random.Random(7)


def put(kind, name, data, root=work):
    os.makedirs(os.path.join(root, kind), exist_ok=True)
    with open(os.path.join(root, kind, name), "wb") as f:
        f.write(data)


# Compressed streams: zlib's has a two-byte header, raw deflate has none.
put("zlib", "text.zlib", zlib.compress(text, 6))
put("zlib", "bash.zlib", zlib.compress(open("/usr/bin/bash", "rb").read(), 9))
for name, data in (("text.deflate", text), ("note.deflate", text[:3000])):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    put("deflate", name, c.compress(data) + c.flush(), out)

# Tables and records.
people = ["Anna Novak", "Jürgen Weiß", "Zoë Ødegaard", "Łukasz Żak", "Mei Chen", "Omar Haddad"]
rows = [(i, people[i % len(people)], "%04d-%02d-%02d" % (2020 + i % 5, 1 + i % 12, 1 + i % 28),
         round(rng.uniform(-500, 5000), 2), rng.choice(["paid", "open", "late"])) for i in range(6000)]
put("csv", "ledger.csv", ("id,name,date,amount,state\r\n" +
                          "".join('%d,"%s",%s,%.2f,%s\r\n' % r for r in rows)).encode())
put("tsv", "ledger.tsv", ("id\tname\tdate\tamount\tstate\n" +
                          "".join("%d\t%s\t%s\t%.2f\t%s\n" % r for r in rows)).encode())
put("json", "ledger.json", json.dumps([dict(zip(("id", "name", "date", "amount", "state"), r)) for r in rows],
                                      indent=2, ensure_ascii=False).encode())
put("pickle", "ledger.pickle", pickle.dumps(rows, protocol=4))
values = struct.pack("<%dd" % 40000, *(math.sin(i / 50) * 1000 + rng.gauss(0, 1) for i in range(40000)))
header = "{'descr': '<f8', 'fortran_order': False, 'shape': (40000,), }"
header += " " * (63 - (10 + len(header)) % 64) + "\n"
put("npy", "signal.npy", b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + values)

# Calendar, contacts, mail and subtitles.
events = "".join("BEGIN:VEVENT\r\nUID:%d@example.org\r\nDTSTART:2024%02d%02dT0930%02dZ\r\nSUMMARY:Meeting %d with %s\r\n"
                 "LOCATION:Room %d\r\nEND:VEVENT\r\n" % (i, 1 + i % 12, 1 + i % 28, i % 60, i, people[i % 6], 200 + i)
                 for i in range(400))
put("ics", "calendar.ics", ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//corpus//EN\r\n" + events +
                            "END:VCALENDAR\r\n").encode())
put("vcf", "contacts.vcf", "".join("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nTEL;TYPE=cell:+49 170 %07d\r\n"
                                   "EMAIL:person%d@example.org\r\nEND:VCARD\r\n" % (people[i % 6], i * 7919, i)
                                   for i in range(500)).encode())
mails = []
for i in range(60):
    body = text[i * 2000:(i + 1) * 2000].decode("latin-1").replace("\nFrom ", "\n>From ")
    mails.append("From person%d@example.org Mon Jan %2d 09:%02d:00 2024\nFrom: %s <person%d@example.org>\n"
                 "To: team@example.org\nSubject: Notes %d\nDate: Mon, %d Jan 2024 09:%02d:00 +0100\n"
                 "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n%s\n"
                 % (i, 1 + i % 28, i % 60, people[i % 6], i, i, 1 + i % 28, i % 60, body))
put("mbox", "inbox.mbox", "".join(mails).encode())
put("eml", "message.eml", mails[3].split("\n", 1)[1].replace("\n", "\r\n").encode())
put("srt", "film.srt", "".join("%d\r\n00:%02d:%02d,000 --> 00:%02d:%02d,500\r\n%s\r\n\r\n"
                               % (i + 1, i // 20, i * 3 % 60, i // 20, (i * 3 + 2) % 60,
                                  text[i * 60:i * 60 + 50].decode("latin-1").replace("\n", " "))
                               for i in range(600)).encode("utf-8-sig"))
put("m3u", "list.m3u", ("#EXTM3U\n" + "".join("#EXTINF:%d,%s - Track %d\n/home/anna/Music/Album %d/%02d Track.flac\n"
                                              % (120 + i, people[i % 6], i, i // 12, i % 12) for i in range(300))).encode())
put("rtf", "letter.rtf", (r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Times New Roman;}}\f0\fs24 " +
                          "".join(r"\par " + line.decode("latin-1").replace("\\", "\\\\").replace("{", "\\{").replace("}", "\\}")
                                  for line in text[:60000].split(b"\n")) + "}").encode("latin-1"))

# Windows files: shortcuts, settings, registry exports, scripts.
put("url", "site.url", b"[InternetShortcut]\r\nURL=https://www.example.org/docs/index.html\r\nIconIndex=0\r\n"
                       b"IconFile=C:\\Windows\\System32\\shell32.dll\r\n")
desktop_ini = ("[.ShellClassInfo]\r\nIconResource=C:\\Windows\\System32\\imageres.dll,-112\r\n"
               "LocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-21770\r\n"
               "[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Documents\r\n")
put("ini", "desktop.ini", desktop_ini.encode())
put("ini", "settings.ini", "".join("[section%d]\r\nname=%s\r\nsize=%d\r\nenabled=%s\r\n\r\n"
                                   % (i, people[i % 3], i * 37, i % 2 == 0) for i in range(300)).encode("cp1252"))
put("ini-utf16", "desktop.ini", desktop_ini.encode("utf-16"))
reg = "Windows Registry Editor Version 5.00\r\n\r\n" + "".join(
    "[HKEY_CURRENT_USER\\Software\\Corpus\\Item%d]\r\n\"Name\"=\"%s\"\r\n\"Size\"=dword:%08x\r\n\r\n"
    % (i, people[i % 6], i * 977) for i in range(200))
put("reg", "settings.reg", reg.encode("utf-16"))
put("bat", "build.bat", "".join("@echo off\r\nset STEP=%d\r\ncopy /Y \"C:\\Data\\file%d.txt\" \"D:\\Backup\\\"\r\n"
                                "if errorlevel 1 goto fail\r\n" % (i, i) for i in range(100)).encode())
put("ps1", "backup.ps1", "".join("# Schritt %d: Dateien sichern\r\nGet-ChildItem -Path \"C:\\Daten\\%d\" | "
                                 "Copy-Item -Destination \"D:\\Sicherung\" -Force\r\n" % (i, i)
                                 for i in range(100)).encode("utf-8-sig"))

# A MIDI file: one track of notes.
track = b"".join(struct.pack(">BBBB", 0, 0x90, 48 + i % 24, 100) + struct.pack(">BBBBB", 0x83, 0x60, 0x80, 48 + i % 24, 0)
                 for i in range(400)) + b"\x00\xff\x2f\x00"
put("midi", "tune.mid", b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)


# Office documents and e-books: zip files of XML.
def zip_of(members, first=None):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        if first:
            z.writestr(first[0], first[1], compress_type=zipfile.ZIP_STORED)
        for name, data in members:
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
    return buf.getvalue()


paras = [p.decode("latin-1").replace("&", "&amp;").replace("<", "&lt;") for p in text[:200000].split(b"\n\n")]
put("docx", "report.docx", zip_of([
    ("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
     'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>'),
    ("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
     'wordprocessingml/2006/main"><w:body>' + "".join("<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % p for p in paras) +
     "</w:body></w:document>")]))
put("xlsx", "ledger.xlsx", zip_of([
    ("[Content_Types].xml", '<?xml version="1.0"?><Types/>'),
    ("xl/worksheets/sheet1.xml", '<?xml version="1.0"?><worksheet><sheetData>' + "".join(
        '<row r="%d"><c t="inlineStr"><is><t>%s</t></is></c><c><v>%.2f</v></c></row>' % (r[0] + 1, r[1], r[3])
        for r in rows) + "</sheetData></worksheet>")]))
put("odt", "report.odt", zip_of([
    ("content.xml", '<?xml version="1.0"?><office:document-content><office:body><office:text>' +
     "".join("<text:p>%s</text:p>" % p for p in paras) + "</office:text></office:body></office:document-content>")],
    ("mimetype", "application/vnd.oasis.opendocument.text")))
put("epub", "book.epub", zip_of([
    ("META-INF/container.xml", '<?xml version="1.0"?><container><rootfiles><rootfile full-path="book.opf"/>'
     "</rootfiles></container>"),
    ("chapter1.xhtml", "<html><body>" + "".join("<p>%s</p>" % p for p in paras) + "</body></html>")],
    ("mimetype", "application/epub+zip")))

# Pictures, through Pillow.
try:
    from PIL import Image, ImageDraw
except ImportError:
    Image = None
    print("skip pictures: no Pillow (python3-pil): no bmp, tiff, webp, jpeg2000, pnm, tga, pcx, icns, xbm, sgi, dds")
if Image:
    pic = Image.new("RGB", (320, 240))
    px = pic.load()
    for y in range(240):
        for x in range(320):
            px[x, y] = (x * 255 // 319, y * 255 // 239, (x + y + rng.randrange(24)) % 256)
    draw = ImageDraw.Draw(pic)
    for i in range(12):
        x, y = rng.randrange(300), rng.randrange(220)
        draw.ellipse((x, y, x + 40, y + 30), fill=(rng.randrange(256), 40, 200), outline=(0, 0, 0))
        draw.text((10, 18 * i), "Holiday 2024 - picture %d" % i, fill=(255, 255, 255))
    for kind, name, image, options in (
            ("png", "picture.png", pic, {}), ("jpeg", "picture.jpg", pic, {"quality": 85}),
            ("bmp", "picture.bmp", pic, {}), ("tiff", "picture.tif", pic, {}),
            ("tiff", "packed.tif", pic, {"compression": "tiff_lzw"}), ("webp", "picture.webp", pic, {}),
            ("jpeg2000", "picture.jp2", pic, {}), ("pnm", "picture.ppm", pic, {}),
            ("pnm", "picture.pgm", pic.convert("L"), {}), ("pnm", "picture.pbm", pic.convert("1"), {}),
            ("tga", "picture.tga", pic, {}), ("pcx", "picture.pcx", pic, {}),
            ("icns", "icon.icns", pic.resize((256, 256)), {}), ("xbm", "picture.xbm", pic.convert("1"), {}),
            ("sgi", "picture.sgi", pic, {}), ("dds", "picture.dds", pic.convert("RGBA"), {}),
            ("ico", "icon.ico", pic.resize((64, 64)), {"sizes": [(16, 16), (32, 32), (64, 64)]})):
        buf = io.BytesIO()
        try:
            image.save(buf, format={"jpg": "JPEG", "tif": "TIFF", "jp2": "JPEG2000", "ppm": "PPM", "pgm": "PPM",
                                    "pbm": "PPM"}.get(name.rsplit(".", 1)[1], name.rsplit(".", 1)[1].upper()),
                       **options)
        except (OSError, KeyError, ValueError) as e:
            print("skip %s: Pillow cannot write it (%s)" % (kind, e))
            continue
        put(kind, name, buf.getvalue())

# Short notes, as people type them in an editor of their system: cut at
# 16 to 256 bytes (never inside a character) in each encoding.
notes = {
    "en": "Shopping: milk, bread, two lemons. Call the plumber about the kitchen tap before Friday. "
          "Meeting moved to Thursday 9:30, room 214. Wi-Fi password is on the fridge.",
    "cp437": "Café list: crème brûlée, jalapeños, piña colada. Thermostat 21°C ± 2°. Bill £12½ paid. "
             "Meeting Thursday 9:30, room 214.",
    "de": "Einkaufsliste: Milch, Brot, Käse, Äpfel. Termin beim Zahnarzt am Donnerstag um 9:30 Uhr. "
          "Der Schlüssel liegt unter der Fußmatte, bitte nicht vergessen!",
    "fr": "Réunion jeudi à 9 h 30, salle 214. Apporter le dossier « Société Générale » et les reçus. "
          "Acheter du pain, du fromage et des pommes.",
    "cs": "Nezapomeň koupit mléko, chléb a máslo. Schůzka s paní Novákovou je ve čtvrtek v 9:30 v kanceláři "
          "č. 214. Heslo k Wi-Fi je na lednici.",
    "pl": "Nie zapomnij kupić mleka i chleba. Spotkanie z panią Żak w czwartek o 9:30, pokój 214. "
          "Hasło do Wi-Fi jest na lodówce.",
    "ru": "Не забыть купить молоко и хлеб. Встреча с Анной в четверг в 9:30, кабинет 214. "
          "Пароль от Wi-Fi на холодильнике.",
    "uk": "Не забудь купити молоко і хліб. Зустріч з Оленою в четвер о 9:30, кімната 214. "
          "Пароль від Wi-Fi на холодильнику.",
    "el": "Να αγοράσω γάλα και ψωμί. Συνάντηση με την Άννα την Πέμπτη στις 9:30, γραφείο 214. "
          "Ο κωδικός του Wi-Fi είναι στο ψυγείο.",
    "tr": "Süt ve ekmek almayı unutma. Perşembe günü saat 9:30'da Ayşe Hanım ile toplantı, oda 214. "
          "Wi-Fi şifresi buzdolabının üzerinde.",
    "he": "לא לשכוח לקנות חלב ולחם. פגישה עם אנה ביום חמישי בשעה 9:30, חדר 214. הסיסמה של ה-Wi-Fi על המקרר.",
    "ar": "لا تنس شراء الحليب والخبز. اجتماع مع آنا يوم الخميس الساعة 9:30، الغرفة 214. كلمة سر الواي فاي على الثلاجة.",
    "lt": "Nepamiršk nupirkti pieno ir duonos. Susitikimas su Ona ketvirtadienį 9:30, kabinetas 214. "
          "Wi-Fi slaptažodis ant šaldytuvo.",
    "vi": "Nhớ mua sữa và bánh mì. Họp với chị Lan vào thứ Năm lúc 9:30, phòng 214. "
          "Mật khẩu Wi-Fi dán trên tủ lạnh.",
    "ja": "牛乳とパンを買うのを忘れないで。木曜日の9時30分に田中さんと会議、214号室。Wi-Fiのパスワードは冷蔵庫に貼ってあります。",
    "zh": "别忘了买牛奶和面包。星期四上午9:30与王女士开会，214室。无线网络密码贴在冰箱上。",
    "zh-tw": "別忘了買牛奶和麵包。星期四上午9:30與王女士開會，214室。無線網路密碼貼在冰箱上。",
    "ko": "우유와 빵 사는 것 잊지 마세요. 목요일 9시 30분에 김 선생님과 회의, 214호. 와이파이 비밀번호는 냉장고에 있습니다.",
}
encodings = {
    "utf8": ("utf-8", ["en", "de", "ru", "el", "ja", "ar"]), "utf16le": ("utf-16", ["en", "de", "ru", "zh"]),
    "utf16be": ("utf-16-be", ["en", "fr", "uk"]), "cp1250": ("cp1250", ["cs", "pl"]), "cp1251": ("cp1251", ["ru", "uk"]),
    "cp1252": ("cp1252", ["de", "fr", "en"]), "cp1253": ("cp1253", ["el"]), "cp1254": ("cp1254", ["tr"]),
    "cp1255": ("cp1255", ["he"]), "cp1256": ("cp1256", ["ar"]), "cp1257": ("cp1257", ["lt"]),
    "cp1258": ("cp1258", ["vi"]), "koi8-r": ("koi8_r", ["ru"]), "koi8-u": ("koi8_u", ["uk"]),
    "cp437": ("cp437", ["cp437", "en"]), "cp850": ("cp850", ["fr", "de"]), "cp866": ("cp866", ["ru"]),
    "mac-roman": ("mac_roman", ["fr"]), "shift-jis": ("shift_jis", ["ja"]), "gb18030": ("gb18030", ["zh"]),
    "big5": ("big5", ["zh-tw"]), "euc-kr": ("euc_kr", ["ko"]),
}


def encoded(ch, codec):
    """One character in codec: cp1258 writes a Vietnamese letter as the longest precomposed start it has,
    then combining marks (the tone)."""
    base, *marks = unicodedata.normalize("NFD", ch)
    for order in itertools.permutations(marks):
        for k in range(len(order), -1, -1):
            try:
                return (unicodedata.normalize("NFC", base + "".join(order[:k])) + "".join(order[k:])).encode(codec)
            except UnicodeEncodeError:
                pass
    raise UnicodeEncodeError(codec, ch, 0, 1, "no form of the character fits")


for kind, (codec, languages) in encodings.items():
    for language in languages:
        body = (notes[language] + " ") * 3
        bom = b"\xff\xfe" if codec == "utf-16" else b""
        pieces = [encoded(ch, "utf-16-le" if codec == "utf-16" else codec) for ch in body]
        for limit in (16, 24, 40, 64, 100, 160, 256):
            note, size = [bom], len(bom)
            for piece in pieces:
                if size + len(piece) > limit:
                    break
                note.append(piece)
                size += len(piece)
            put("note-" + kind, "%s-%d.txt" % (language, limit), b"".join(note), out)
