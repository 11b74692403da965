// The content check on real files of many kinds, built at run time from this
// machine's own files by make_corpus.sh: each is encrypted under one
// password, then judged as a decryption with it and with wrong ones, and as
// the input of a second encryption. A right password must never be refused
// on a real file; on files of 1 KiB and more, every wrong password and every
// second encryption must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;

// One step of what becomes of a chunk: encrypted or decrypted with a key.
struct Step {
  const KeyContext* key;
  bool decrypt;
};

// What the program's check decides on content that is shown chunk by
// chunk, each chunk put through steps on its own (encrypted, then decrypted
// with some password), until the judge answers or CheckLookAhead chunks
// have been shown.
ContentKind Judge(const Bytes& content, const std::vector<Step>& steps) {
  ContentJudge judge;
  Bytes chunk;
  for (std::size_t k = 0; k < CheckLookAhead; ++k) {
    const std::size_t at = k * ChunkSize;
    if (at >= content.size()) break;
    const std::size_t n = std::min(ChunkSize, content.size() - at);
    chunk.assign(content.begin() + static_cast<std::ptrdiff_t>(at), content.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (const Step& step : steps) (step.decrypt ? DecryptChunk : EncryptChunk)(step.key->table, chunk.data(), n);
    if (judge.Add(chunk.data(), n) != ContentKind::Unknown) break;
  }
  return judge.Finish();
}

struct Tally {
  int files = 0;
  int right_accepted = 0;
  int wrong_tries = 0, wrong_refused = 0;
  int again_tries = 0, again_refused = 0;  // files of 1 KiB and more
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
  // Random bytes and this tool's own files, made here.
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
  for (const auto& [kind, files] : kinds) {
    Tally& t = table[kind];
    const bool random_kind = kind == "random" || kind == "tarnwick";
    for (const auto& [name, content] : files) {
      ++t.files;
      const bool long_enough = content.size() >= 1024;
      // Decrypting with the right password gives the content back.
      const ContentKind right_kind = Judge(content, {});
      if (right_kind != ContentKind::Random) {
        ++t.right_accepted;
      } else if (!random_kind && content.size() >= 64) {  // shorter: may be too short to tell
        t.faults.push_back(name + ": right password refused");
      }
      for (const KeyContext& key : wrong) {
        const ContentKind kind_wrong = Judge(content, {{&right, false}, {&key, true}});
        if (!long_enough) continue;
        ++t.wrong_tries;
        if (kind_wrong == ContentKind::Random) {
          ++t.wrong_refused;
        } else {
          t.faults.push_back(name + ": a wrong password passes");
        }
      }
      if (!long_enough) continue;
      ++t.again_tries;
      if (Judge(content, {{&right, false}}) == ContentKind::Random) {
        ++t.again_refused;
      } else {
        t.faults.push_back(name + ": encrypted again");
      }
    }
  }
  std::ostringstream report;
  report << skipped << "kind           files  right password accepted  wrong refused (>=1 KiB)  "
                       "encrypted-again refused (>=1 KiB)\n";
  for (const auto& [kind, t] : table) {
    char row[160];
    std::snprintf(row, sizeof row, "%-14s %5d  %10d / %-12d %10d / %-12d %10d / %d\n", kind.c_str(), t.files,
                  t.right_accepted, t.files, t.wrong_refused, t.wrong_tries, t.again_refused, t.again_tries);
    report << row;
    for (const std::string& fault : t.faults) ADD_FAILURE() << kind << "/" << fault;
  }
  std::cout << report.str();
}

}  // namespace
}  // namespace tarnwick
