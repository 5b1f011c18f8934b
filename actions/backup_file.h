// BackupFile: an archive of whole files kept before the installer destroys
// them. An archive is the 39-byte magic, entries (name with its length,
// size, checksum, raw data) and an end marker; docs/formats/backup-archive.md
// describes the bytes. One object is used in one direction only: written
// from CreateArchive until Finish, or read from OpenArchive to its end.
//
// Every change to the disk (the archive itself and restored files) goes
// through the FileSystem given at construction, which must outlive the
// object.
#ifndef TOLVA_BACKUP_FILE_H
#define TOLVA_BACKUP_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "file_system.h"
#include "pstream.h"

class InstallerUI;
class PConsole;

class BackupFile : public PFileStream {
 public:
  // "Quarn Software installer backup file.\n" and a zero byte.
  static const char kMagic[];
  static constexpr int kMagicLength = 38;  // the text without its zero
  static constexpr int kHeaderSize = 39;
  static constexpr int kNameCapacity = 520;  // names of at most 519 bytes

  enum Mode { kClosed = 0, kReading = 1, kWriting = 2 };

  explicit BackupFile(TUtils::FileSystem& fs = TUtils::FileSystem::Posix());
  ~BackupFile() override;  // finishes the archive

  // Write mode: creates or truncates path and writes the magic. A failed
  // open or magic leaves error set, so every addFile fails. 0 or -1.
  int CreateArchive(const char* path);
  // Read mode: opens path and reads past the magic (which is not checked:
  // a damaged header shows as a damaged first entry). 0, or -1 with mode
  // back at closed.
  int OpenArchive(const char* path);
  // Write mode: appends the end marker (with sync, makes the archive
  // durable); then closes; mode and error back to 0. 0, or -1 when the end
  // marker, the sync or the close failed.
  int Finish(bool sync = false);
  // Write mode: makes what was added so far durable, so the files it saves
  // may be overwritten. 0, or -1 with errno.
  int Sync();

  // The backup checksum of n bytes; Update in pieces whose length is a
  // multiple of 4 except for the last, then Value.
  class CheckSum {
   public:
    void Update(const void* data, size_t length);
    uint32_t Value() const { return ValueFor(length_); }
    // As Value, but seeded with length n instead of the bytes seen (a
    // file that came back shorter than its size).
    uint32_t ValueFor(uint64_t n) const;

   private:
    uint32_t value_ = 0;
    uint64_t length_ = 0;
    unsigned char pending_[4] = {0, 0, 0, 0};
    int pendingCount_ = 0;
  };
  static uint32_t checkSum(const void* data, size_t length);
  // The checksum of a file on disk, read in 32768-byte pieces; 0 when it
  // cannot be opened. A read that fails or comes back short ends it with
  // the value so far.
  static uint32_t getFileCheckSum(const char* path);
  // True when the file at path opens and begins with the magic text.
  static bool isBackupArchive(const char* path);

  // Appends the file name (at most nameLimit characters of it) as an
  // entry; with haveChecksum false its checksum is computed from the file.
  // A file that is itself a backup archive is left out (success). Null on
  // success; on failure error is set, the archive's position is back
  // before the entry and every later addFile fails.
  TUtils::ErrorCode addFile(const char* name, int nameLimit, unsigned int checksum,
                            bool haveChecksum);

  // Read mode: restores every entry to its path where nothing is there or
  // the file there still has the saved checksum (a symbolic link at the
  // path is never written through: it counts as a different file). Never
  // creates directories. 0 at the end marker, -1 when not in read mode or
  // the archive breaks off (entries restored so far stay).
  int unpackAll(PConsole& log, InstallerUI* ui);

  // The names of the entries unpackAll read, in archive order (restored,
  // left or already in place alike).
  const std::vector<std::string>& EntryNames() const { return entries_; }
  // The names among them whose file could not be written back.
  const std::vector<std::string>& FailedNames() const { return failed_; }

  int Write(const void* data, int length, int& written) override;

  int mode = kClosed;
  int error = 0;
  // Read mode: a regular file that differs from the saved checksum is
  // overwritten too. For the previous installation's backup, which holds
  // exactly what its paths must hold again once a new version is undone
  // (what its own uninstall put there instead is kept in its archive).
  bool overwrite = false;

 private:
  // Restores one entry's size data bytes to name, or skips them. False
  // only when the archive itself could not be read.
  bool restoreEntry(const char* name, int64_t size, PConsole& log, bool& written);
  bool skipData(int64_t size);

  TUtils::FileSystem& fs_;
  std::vector<std::string> entries_;
  std::vector<std::string> failed_;
};

#endif  // TOLVA_BACKUP_FILE_H
