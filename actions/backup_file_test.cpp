// The backup archive: its bytes, the checksum, the restore rules, and
// archives that are cut, damaged or written through a failing disk.
#include "backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine_test_support.h"
#include "fault_file_system.h"
#include "install_test_support.h"

namespace {

using engine_test::LinesConsole;
using engine_test::TempRoot;
using install_test::ProgressUI;
using install_test::slurp;

// Replaces any earlier content. A failed assertion here returns from this helper only, so the
// calling test runs on, marked as failed.
void spit(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Builds an archive at path holding the given files as they are now.
void buildArchive(const std::string& path, const std::vector<std::string>& files) {
  BackupFile out;
  ASSERT_EQ(out.CreateArchive(path.c_str()), 0);
  for (const auto& f : files) {
    // Without a given checksum, the entry carries that of the file's present content, so a later
    // restore overwrites the file only while it is unchanged.
    TUtils::ErrorCode err = out.addFile(f.c_str(), 520, 0, false);
    ASSERT_TRUE(err.isNull()) << err.message();
  }
  // Finish is called explicitly, because the destructor would hide a failed end marker or close.
  ASSERT_EQ(out.Finish(), 0);
}

int restore(const std::string& archive, LinesConsole& log, ProgressUI* ui,
            std::vector<std::string>* names = nullptr) {
  BackupFile in;
  // The value -2 keeps a failed open apart from the -1 of unpackAll, so tests that expect -1 also
  // prove that the header was read.
  if (in.OpenArchive(archive.c_str()) != 0) return -2;
  int rc = in.unpackAll(log, ui);
  if (names != nullptr) *names = in.EntryNames();
  return rc;
}

TEST(BackupChecksum, MatchesTheWordXorRuleInAnyPieces) {
  EXPECT_EQ(BackupFile::checkSum("", 0), 0u);
  EXPECT_EQ(BackupFile::checkSum("abc", 3), 99u);  // 3 ^ 'a' ^ 'b' ^ 'c'
  // "abcd" is one word 0x64636261, xor the length 4.
  EXPECT_EQ(BackupFile::checkSum("abcd", 4), 0x64636261u ^ 4u);
  std::string text = "The quick brown fox jumps over the lazy dog";
  uint32_t whole = BackupFile::checkSum(text.data(), text.size());
  // Runs through every cut of the 43 bytes, both ends included. Cuts that are no multiple of 4
  // leave one to three bytes pending, which the second Update must complete.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    BackupFile::CheckSum sum;
    sum.Update(text.data(), cut);
    sum.Update(text.data() + cut, text.size() - cut);
    EXPECT_EQ(sum.Value(), whole);
  }
  TempRoot root;
  // 100000 bytes make three full pieces of 32768 and a last one of 1696, so the file checksum has
  // to carry its state across reads.
  std::string big(100000, '\0');
  // Varied bytes are needed: with zeros every word would fold to nothing, and a skipped piece
  // would go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  spit(root.file("big"), big);
  EXPECT_EQ(BackupFile::getFileCheckSum(root.file("big").c_str()),
            BackupFile::checkSum(big.data(), big.size()));
  EXPECT_EQ(BackupFile::getFileCheckSum(root.file("missing").c_str()), 0u);
}

TEST(BackupArchive, EmptyArchiveIs42BytesAndRestoresNothing) {
  TempRoot root;
  std::string path = root.file("empty.bak");
  buildArchive(path, {});
  std::string bytes = slurp(path);
  ASSERT_EQ(bytes.size(), 42u);
  EXPECT_EQ(bytes.substr(0, 38), "Quarn Software installer backup file.\n");
  // The tail begins with the zero byte that ends the magic, followed by the three bytes of the end
  // marker: 39 + 3 = 42. The explicit length is needed because the literal contains zeros.
  EXPECT_EQ(bytes.substr(38), std::string("\0\1\0\0", 4));
  LinesConsole log;
  ProgressUI ui;
  EXPECT_EQ(restore(path, log, &ui), 0);
  // Only the starting 0 is reported, since progress moves after an entry with data and there is
  // none here.
  EXPECT_EQ(ui.progress, std::vector<int>{0});
  // Reaching the end marker sends one null line together with a refresh.
  EXPECT_EQ(ui.nullLines, 1);
  EXPECT_EQ(ui.refreshes, 1);
}

TEST(BackupArchive, EntryBytesAreLengthNameSizeChecksumData) {
  TempRoot root;
  std::string file = root.file("f");
  spit(file, "hello");
  std::string path = root.file("a.bak");
  buildArchive(path, {file});
  std::string bytes = slurp(path);
  size_t off = 39;
  uint16_t len = static_cast<unsigned char>(bytes[off]) | (static_cast<unsigned char>(bytes[off + 1]) << 8);
  // The stored length counts the zero byte after the name.
  ASSERT_EQ(len, file.size() + 1);
  EXPECT_EQ(bytes.substr(off + 2, len), file + std::string(1, '\0'));
  off += 2 + len;
  EXPECT_EQ(bytes.substr(off, 8), std::string("\5\0\0\0\0\0\0\0", 8));
  uint32_t sum = BackupFile::checkSum("hello", 5);
  std::string sum_bytes;
  for (int i = 0; i < 4; ++i) sum_bytes += static_cast<char>(sum >> (8 * i));
  // Compared byte by byte, lowest first, so the test holds on a host of either byte order.
  EXPECT_EQ(bytes.substr(off + 8, 4), sum_bytes);
  EXPECT_EQ(bytes.substr(off + 12, 5), "hello");
  // The data starts 12 bytes after the name (8 for the size, 4 for the checksum) and is 5 long, so
  // the end marker is at 17.
  EXPECT_EQ(bytes.substr(off + 17), std::string("\1\0\0", 3));
}

TEST(BackupArchive, RestoreRules) {
  TempRoot root;
  std::string same = root.file("same"), gone = root.file("gone"), other = root.file("other"),
              blank = root.file("blank"), blank_kept = root.file("blank_kept");
  spit(same, "old same");
  spit(gone, "old gone");
  spit(other, "old other");
  spit(blank, "");
  spit(blank_kept, "");
  // The install run pairs each old file with the checksum of the new one.
  std::string path = root.file("a.bak");
  {
    BackupFile out;
    ASSERT_EQ(out.CreateArchive(path.c_str()), 0);
    // All five entries get the checksum of "new", so what each path holds at restore time alone
    // decides its fate.
    uint32_t new_sum = BackupFile::checkSum("new", 3);
    for (const auto& f : {same, gone, other, blank, blank_kept})
      ASSERT_TRUE(out.addFile(f.c_str(), 520, new_sum, true).isNull());
    ASSERT_EQ(out.Finish(), 0);
  }
  spit(same, "new");                 // still the installed file: restored
  std::remove(gone.c_str());         // removed meanwhile: recreated
  spit(other, "the user's edits");   // changed since: left alone
  std::remove(blank.c_str());        // empty entry, nothing there: blank file
  spit(blank_kept, "content");       // empty entry, something there: left silently

  LinesConsole log;
  ProgressUI ui;
  std::vector<std::string> names;
  ASSERT_EQ(restore(path, log, &ui, &names), 0);
  EXPECT_EQ(slurp(same), "old same");
  EXPECT_EQ(slurp(gone), "old gone");
  EXPECT_EQ(slurp(other), "the user's edits");
  EXPECT_TRUE(root.path().size() > 0 && access(blank.c_str(), F_OK) == 0);
  EXPECT_EQ(slurp(blank), "");
  EXPECT_EQ(slurp(blank_kept), "content");
  EXPECT_TRUE(ui.hasLine("Restore " + same));
  EXPECT_TRUE(ui.hasLine("Restore " + gone));
  EXPECT_TRUE(ui.hasLine("Left " + other));
  EXPECT_TRUE(ui.hasLine("Restore " + blank));
  // Five entries give four lines, because an empty entry whose path is occupied is passed over
  // without a line.
  EXPECT_EQ(ui.lines.size(), 4u);
  EXPECT_EQ(log.count("Saved check sum different than existing one for " + other), 1);
  EXPECT_EQ(log.count("Zero saved size for " + blank + "; creating blank file"), 1);
  EXPECT_EQ(names.size(), 5u);
  ASSERT_FALSE(ui.progress.empty());
  EXPECT_EQ(ui.progress.front(), 0);
  // Progress comes from the position in the archive, which only moves forward, so it may repeat a
  // value but never drop.
  for (size_t i = 1; i < ui.progress.size(); ++i) EXPECT_GE(ui.progress[i], ui.progress[i - 1]);
  EXPECT_LE(ui.progress.back(), 100);
}

TEST(BackupArchive, ArchiveInsideAnArchiveIsLeftOut) {
  TempRoot root;
  std::string inner = root.file("inner.bak");
  buildArchive(inner, {});
  std::string path = root.file("outer.bak");
  buildArchive(path, {inner});
  // addFile reports success but writes nothing, which leaves exactly the size of an empty archive.
  EXPECT_EQ(slurp(path).size(), 42u);
}

TEST(BackupArchive, RestoreNeverWritesThroughAPlantedLink) {
  TempRoot root;
  std::string file = root.file("f");
  spit(file, "old");
  std::string path = root.file("a.bak");
  buildArchive(path, {file});
  std::remove(file.c_str());
  std::string victim = root.file("victim");
  spit(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  LinesConsole log;
  // An entry left alone is not a failure, so the restore still runs to the end marker and returns
  // 0.
  EXPECT_EQ(restore(path, log, nullptr), 0);
  EXPECT_EQ(slurp(victim), "precious");
  // Even a dangling link is not followed to create its target.
  std::remove(file.c_str());
  std::remove(victim.c_str());
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  // The link's target is missing, so a check that follows links would take the path for free.
  // Lstat sees the link itself and the entry is skipped.
  EXPECT_EQ(restore(path, log, nullptr), 0);
  EXPECT_NE(access(victim.c_str(), F_OK), 0);
  // A FIFO at the path is left alone, and never opened in a way that
  // could block.
  std::remove(file.c_str());
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(restore(path, log, nullptr), 0);
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  BackupFile out;
  ASSERT_EQ(out.CreateArchive(root.file("fifo.bak").c_str()), 0);
  EXPECT_STREQ(out.addFile(file.c_str(), 520, 0, false).message(), "Not a regular file");
}

TEST(BackupArchive, CutOrDamagedArchivesFailWithoutStrayWrites) {
  TempRoot root;
  ASSERT_EQ(mkdir(root.file("d").c_str(), 0755), 0);
  std::string a = root.file("d/a"), b = root.file("d/b");
  spit(a, std::string(70000, 'a'));
  spit(b, "bee");
  std::string path = root.file("a.bak");
  buildArchive(path, {a, b});
  const std::string good = slurp(path);
  std::string damaged = root.file("damaged.bak");
  // Every cut in the first 200 bytes is tried, where the header and the first entry's fields lie;
  // after that, steps of 997 keep the run short across the 70000 data bytes.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 200 ? 1 : 997)) {
    SCOPED_TRACE(cut);
    std::remove(a.c_str());
    std::remove(b.c_str());
    spit(damaged, good.substr(0, cut));
    LinesConsole log;
    int rc = restore(damaged, log, nullptr);
    // Covers both outcomes: -2 when even the header is cut, -1 when an entry or the end marker is.
    EXPECT_NE(rc, 0);
    // Nothing half-written: each file is there whole or not at all.
    if (access(a.c_str(), F_OK) == 0) {
      // The first file may be back when the cut lies behind its data, but then it must be
      // complete.
      EXPECT_EQ(slurp(a).size(), 70000u);
    }
    EXPECT_NE(access(b.c_str(), F_OK), 0);
  }
  // A name length of 520 or more, and a size beyond the archive's end.
  for (int which = 0; which < 2; ++which) {
    std::string bad = good;
    if (which == 0) {
      // Low byte 0x08 and high byte 0x02 give 2 * 256 + 8 = 520, one more than the longest name
      // the reader accepts.
      bad[39] = static_cast<char>(0x08);
      bad[40] = static_cast<char>(0x02);  // 520
    } else {
      // Skips the header, the two length bytes, the name and its zero byte to reach the size
      // field.
      size_t size_at = 39 + 2 + a.size() + 1;
      // The sixth byte of the size adds 0x7f shifted left by 40 bits: still positive, but far
      // beyond the archive's end, so the comparison with the remaining bytes must catch it.
      bad[size_at + 5] = 0x7f;
    }
    spit(damaged, bad);
    std::remove(a.c_str());
    LinesConsole log;
    EXPECT_EQ(restore(damaged, log, nullptr), -1);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
  }
  // An unterminated name: cut at the stored length and terminated.
  std::string no_nul = good;
  // Overwrites the zero byte of the first name, so the X becomes its last character and the file
  // is restored under the longer name.
  no_nul[39 + 2 + a.size()] = 'X';
  spit(damaged, no_nul);
  LinesConsole log;
  EXPECT_EQ(restore(damaged, log, nullptr), 0);
  EXPECT_EQ(access((a + "X").c_str(), F_OK), 0);
}

TEST(BackupArchive, FailedAddKeepsEarlierEntriesAndRefusesLaterOnes) {
  TempRoot root;
  std::string a = root.file("a"), b = root.file("b"), c = root.file("c");
  spit(a, "first");
  spit(b, std::string(40000, 'b'));
  spit(c, "third");
  TUtils::FaultFileSystem fs(TUtils::FileSystem::Posix());
  // Each round makes a later disk operation fail. The loop ends with the first round that finishes
  // before its failure is reached, so every operation of the sequence has been tried.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    std::string path = root.file("n.bak");
    // Without this, a round whose create fails would read back the archive of the round before.
    std::remove(path.c_str());
    fs.FailAt(n);
    bool failed_add = false;
    {
      BackupFile out(fs);
      // The result is ignored on purpose: a failed create leaves error set, and the first addFile
      // then has to report it.
      out.CreateArchive(path.c_str());
      for (const auto& f : {a, b, c}) {
        TUtils::ErrorCode err = out.addFile(f.c_str(), 520, 0, false);
        if (!err.isNull()) {
          failed_add = true;
          // After the last file there is no later one to be refused, so the follow-up is tried
          // only for the first two.
          if (out.error != 0 && f != c) {
            EXPECT_STREQ(out.addFile(c.c_str(), 520, 0, false).message(),
                         "There is a previous error");
          }
          break;
        }
      }
      out.Finish();
    }
    if (fs.Failures() == 0) {
      EXPECT_FALSE(failed_add);
      break;
    }
    // Bounds the loop, so that a failure counted in every round ends the test and does not run
    // forever.
    ASSERT_LT(n, 40);
    // Whatever the archive holds reads back cleanly or is cut at the end
    // marker; a write failure never makes it restore a wrong file.
    spit(a, "changed");
    LinesConsole log;
    // Reads through the default file system, so the injected failure affects only the writing
    // side.
    BackupFile in;
    if (in.OpenArchive(path.c_str()) == 0) {
      in.unpackAll(log, nullptr);
      std::string now = slurp(a);
      EXPECT_TRUE(now == "changed" || now == "first") << now;
    }
    // Puts back the content that the next round archives.
    spit(a, "first");
  }
  // An object that was never opened stays in closed mode, which both directions must refuse.
  BackupFile closed;
  EXPECT_STREQ(closed.addFile(a.c_str(), 520, 0, false).message(), "Not in write mode");
  LinesConsole log;
  EXPECT_EQ(closed.unpackAll(log, nullptr), -1);
}

}  // namespace
