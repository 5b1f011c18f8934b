// Loading an old installation into the engine that removes it before a new
// version is installed: the template named on its action log's first line,
// the product description, the file sets and the logged variable values
// (or the template's defaults when the log's variables cannot be read).
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Installer.h"
#include "file_utils.h"

namespace {

void progress(PConsole* console, const char* text) {
  if (console != nullptr) console->Dump("%s", text);
}

}  // namespace

void Installer::prepareIntegratedUninstall(InstallerUI* ui, PConsole* console) {
  if (actionLogFile == nullptr) throw InstallerError("ERROR: Unable to open action file");

  progress(console, "Uninstall: Reading installation file name from action log");
  char line[512];
  // A first line longer than the buffer would name another file once cut.
  bool have = std::fseek(actionLogFile, 0, SEEK_SET) == 0 &&
              std::fgets(line, sizeof(line), actionLogFile) != nullptr &&
              (std::strchr(line, '\n') != nullptr || std::feof(actionLogFile));
  if (!have) {
    progress(console, "Could not obtain installation file from action log");
    throw InstallerError("ERROR: Unable to obtain installation file from action log");
  }
  size_t len = std::strlen(line);
  while (len > 0 && std::isspace(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';

  progress(console, "Uninstall: Reading installation file");
  {
    TUtils::PtrArray<unsigned char> bytes;
    int size = 0;
    if (InstallerFileUtils::ReadFileBuf(line, size, bytes) != 0) {
      throw InstallerError("ERROR: Unable to read installation file");
    }
    progress(console, "Uninstall: Parsing installation file");
    const char* text = reinterpret_cast<const char*>(bytes.GetBuf());
    if (text == nullptr || xml.ParseText(text, static_cast<size_t>(size)) != 0) {
      throw InstallerError("ERROR: Error parsing installation file");
    }
  }

  progress(console, "Uninstall: Getting product description");
  if (GetProductDesc() != 0) throw InstallerError("ERROR: Unable to get product description");
  progress(console, "Uninstall: Getting file sets");
  if (GetFilesInfo() != 0) throw InstallerError("ERROR: Unable to get file sets");

  progress(console, "Uninstall: Initializing values from previous log");
  try {
    initValuesFromLogFile(actionLogFile);
  } catch (const GenericError& e) {
    progress(console, e.what());
    progress(console, "Uninstall: Initializing default values");
    if (InitDefValues(ui) != 0) throw InstallerError("ERROR: Unable to initialize default values");
  }
}

void Installer::RestorePreviousModes() {
  TUtils::FileSystem& fs = GetFileSystem();
  for (int i = 0; i < previousModes.Count(); ++i) {
    const char* path = previousModes[i].path.c_str();
    const mode_t mode = static_cast<mode_t>(previousModes[i].mode);
    struct stat st;
    if (fs.Lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == mode) continue;
    if (fs.Chmod(path, mode) != 0) {
      logLine("WARNING: Could not give %s its mode %04o back: %s", path,
              static_cast<unsigned>(mode), std::strerror(errno));
    }
  }
}
