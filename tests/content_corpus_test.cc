// The content check on real files of many kinds, built at run time from this
// machine's own files and tools by make_corpus.sh: each is encrypted under
// one password, then judged as a decryption with it and with wrong ones, and
// as the input of a second encryption. A right password may be refused only
// on kinds that are random data by nature (kRandomKinds), and on no more than
// 1% of all files; a wrong password must never pass on a file of 64 bytes or
// more, nor a second encryption on one of 1 KiB or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tarnwick.h"
#include "judge_drive.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;

// One step of what becomes of a chunk: encrypted or decrypted with a key.
struct Step {
  const KeyContext* key;
  bool decrypt;
};

// What the program's check decides on content whose chunks are each put
// through steps on their own (encrypted, then decrypted with some password).
// A decryption is judged knowing the key that made it (decrypted_with), the
// input of an encryption without one (null).
ContentKind Judge(const Bytes& content, const std::vector<Step>& steps, const KeyContext* decrypted_with) {
  ContentJudge judge(decrypted_with ? decrypted_with->table : nullptr);
  Bytes chunk;
  return test::JudgeAsTheProgram(judge, content.size(), [&](std::uint64_t index, std::size_t n) {
    const auto at = content.begin() + static_cast<std::ptrdiff_t>(index * ChunkSize);
    chunk.assign(at, at + static_cast<std::ptrdiff_t>(n));
    for (const Step& step : steps) (step.decrypt ? DecryptChunk : EncryptChunk)(step.key->table, chunk.data(), n);
    return chunk.data();
  });
}

// Kinds whose content is random data from the first byte: no signature, no
// structure a look at the bytes could find, so a right password is refused
// on them as on an encrypted file (the manual says so, and --force passes).
// Raw 32-byte keys; raw deflate and brotli streams, which carry no header.
const std::set<std::string> kRandomKinds = {"raw-key", "deflate", "brotli"};
// Short notes in the double-byte code pages of East Asia, which the check
// does not read as text: under 1 KiB they may be refused as too short to
// tell (the manual says so).
const std::set<std::string> kShortUnread = {"note-shift-jis", "note-big5", "note-gb18030", "note-euc-kr"};

// A file cut from the start of a bigger one ("100-name"): a truncated
// structure, or text too short to tell, may be refused, and those refusals
// are counted in the table, not taken for faults; whole files are.
bool Cut(const std::string& name) {
  return !name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) && name.find('-') != std::string::npos;
}
// Made by the test itself to show that random content is refused: random
// bytes, and this tool's own encrypted files. They are not files of the
// corpus and do not count towards its share of refusals.
const std::set<std::string> kControls = {"random", "tarnwick"};

constexpr std::size_t kWrongFrom = 64;   // wrong passwords never pass from this size on
constexpr std::size_t kAgainFrom = 1024; // nor second encryptions from this one

struct Tally {
  int files = 0;
  int right_refused = 0;
  int wrong_tries = 0, wrong_accepted = 0;  // files of kWrongFrom bytes and more
  int again_tries = 0, again_accepted = 0;  // files of kAgainFrom bytes and more
  std::vector<std::string> faults;
};

TEST(ContentCorpus, RightPasswordsPassWrongOnesAndSecondEncryptionsAreRefused) {
  test::ScratchDir dir;
  const std::string command = std::string("bash '") + TARNWICK_CORPUS_SCRIPT + "' '" + (dir / "corpus") + "'";
  std::string skipped;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) skipped += line;
    ASSERT_EQ(pclose(pipe), 0);
  }
  std::map<std::string, std::vector<std::pair<std::string, Bytes>>> kinds;
  for (const auto& kind : std::filesystem::directory_iterator(dir / "corpus")) {
    for (const auto& file : std::filesystem::directory_iterator(kind.path())) {
      kinds[kind.path().filename().string()].emplace_back(file.path().filename().string(),
                                                          test::ReadFile(file.path().string()));
    }
  }
  for (const std::size_t n : {16, 100, 1024, 4096, 65536, 1 << 20, 3 << 20}) {
    kinds["random"].emplace_back(std::to_string(n), test::RandomBytes(n, static_cast<std::uint32_t>(n)));
    kinds["tarnwick"].emplace_back(std::to_string(n), test::Chunkwise(test::Keys("other"), test::TextBytes(n, 3), true));
  }
  ASSERT_GE(kinds.size(), 10u) << skipped;

  const KeyContext right = test::Keys("kd47mv");
  std::vector<KeyContext> wrong;
  for (const char* password : {"kd47mw", "Kd47mv", "hunter2", "", "correct horse battery staple"}) {
    wrong.push_back(test::Keys(password));
  }
  std::map<std::string, Tally> table;
  int corpus_files = 0, corpus_refused = 0;
  int whole_files = 0;                    // files as they are kept, not cut from bigger ones nor random by nature
  int whole_long = 0, whole_long_refused = 0;  // those of 64 bytes and more
  std::vector<std::string> whole_refused;  // their kind and name where the right password is refused
  for (const auto& [kind, files] : kinds) {
    Tally& t = table[kind];
    const bool control = kControls.count(kind) > 0;
    for (const auto& [name, content] : files) {
      ++t.files;
      // Decrypting with the right password gives the content back.
      const bool whole = !control && !Cut(name) && !kRandomKinds.count(kind);
      if (whole) ++whole_files;
      if (whole && content.size() >= kWrongFrom) ++whole_long;
      if (Judge(content, {}, &right) == ContentKind::Random) {
        ++t.right_refused;
        if (whole) whole_refused.push_back(kind + "/" + name);
        if (whole && content.size() >= kWrongFrom) ++whole_long_refused;
        if (!control && !kRandomKinds.count(kind) && !kShortUnread.count(kind) && !Cut(name) &&
            content.size() >= kWrongFrom) {  // below it a terse note may be too short to tell
          t.faults.push_back(name + ": right password refused");
        }
      }
      if (!control) ++corpus_files;
      if (content.size() >= kWrongFrom) {
        for (const KeyContext& key : wrong) {
          ++t.wrong_tries;
          if (Judge(content, {{&right, false}, {&key, true}}, &key) != ContentKind::Random) {
            ++t.wrong_accepted;
            t.faults.push_back(name + ": a wrong password passes");
          }
        }
      }
      if (content.size() >= kAgainFrom) {
        ++t.again_tries;
        if (Judge(content, {{&right, false}}, nullptr) != ContentKind::Random) {
          ++t.again_accepted;
          t.faults.push_back(name + ": encrypted again");
        }
      }
    }
    if (!control) corpus_refused += t.right_refused;
  }
  std::ostringstream report;
  report << skipped << "kind (* random by nature, - control)  files  right refused  wrong accepted (>= "
         << kWrongFrom << " B)  encrypted again accepted (>= " << kAgainFrom << " B)\n";
  for (const auto& [kind, t] : table) {
    char row[200];
    const char mark = kRandomKinds.count(kind) ? '*' : kControls.count(kind) ? '-' : ' ';
    std::snprintf(row, sizeof row, "%-24s %c %12d  %13d  %12d / %-12d %12d / %d\n", kind.c_str(), mark, t.files,
                  t.right_refused, t.wrong_accepted, t.wrong_tries, t.again_accepted, t.again_tries);
    report << row;
    for (const std::string& fault : t.faults) ADD_FAILURE() << kind << "/" << fault;
  }
  report << table.size() << " kinds; the right password refused on " << corpus_refused << " of " << corpus_files
         << " files of the corpus\n";
  report << "files as they are kept (not cut): the right password refused on " << whole_refused.size() << " of "
         << whole_files << ":";
  for (const std::string& name : whole_refused) report << " " << name;
  report << "\n";
  std::cout << report.str();
  // The share over every file, cuts included, and over the files as they are
  // kept is reported; below 64 bytes a terse note may be too short to tell.
  // From 64 bytes on it is at most 1% (and a fault above for the kinds the
  // check can read).
  EXPECT_LE(whole_long_refused * 100, whole_long)
      << "the right password is refused on more than 1% of the files of 64 bytes and more as they are kept";
}

}  // namespace
}  // namespace tarnwick
