// Fuzz harness: an install template from arbitrary bytes, run through the
// engine's whole start-up the way a front-end drives it. The bytes are
// packed as "install.xml", the front-end's StartUI asks every question of
// the exchange interface and writes a configuration file; a second run
// feeds the same bytes as the unattended configuration file too, and a
// third opens an action log that names them as its template. Any input
// must end in a result or an error code - never a crash, an over-read or a
// file left behind outside the harness's own temporary folder.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LinuxInstaller.h"
#include "path_utils.h"
#include "payload_writer.h"
#include "pconsole.h"
#include "SystemPaths.h"

namespace {

// One folder per process, reused by every input and removed at exit. The
// engine's system paths (installs registry, profile files, temporary
// files) all point into it.
class Workspace {
 public:
  Workspace() {
    char base[520];
    getTempFolder(base, sizeof(base));
    std::string pattern = std::string(base) + "/template_fuzz_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    root_ = buf.data();
    std::string tmp = root_ + "/tmp";
    std::string sys = root_ + "/sysroot";
    if (mkdir(tmp.c_str(), 0700) != 0 || mkdir(sys.c_str(), 0700) != 0) std::abort();
    SystemPaths::Current().SetSysroot(sys);
    SystemPaths::Current().SetTempFolder(tmp);
    // The engine's helpers also consult TMPDIR directly.
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Workspace() {
    nftw(root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  std::string file(const char* name) const { return root_ + "/" + name; }
  // Empties the temporary folder between inputs.
  void clearTemp() const {
    std::string tmp = root_ + "/tmp";
    nftw(tmp.c_str(),
         [](const char* p, const struct stat*, int, struct FTW* ftw) {
           return ftw->level > 0 ? std::remove(p) : 0;
         },
         16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string root_;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

class NullConsole : public PConsole {
 public:
  int Write(const char*, int) override { return 0; }
};

// The engine with its file entries in reach, for the alias questions.
class FuzzEngine : public LinuxInstaller {
 public:
  FuzzEngine() : LinuxInstaller(0, true, nullptr, nullptr) {}
  using Installer::fileNames;
  using Installer::fileSets;
};

class WalkingUI : public InstallerUI {
 public:
  WalkingUI(FuzzEngine& engine, int gui, const uint8_t* data, size_t size)
      : engine_(engine), gui_(gui), data_(data), size_(size) {}

  int IsGUIInstaller() override { return gui_; }

  int StartUI() override {
    char buf[1024];
    int (FuzzEngine::*texts[])(char*, int) = {
        &FuzzEngine::GetAppName,         &FuzzEngine::GetAppMajorVer,
        &FuzzEngine::GetAppFullVer,      &FuzzEngine::GetAppWebsite,
        &FuzzEngine::GetAppSupportEmail, &FuzzEngine::GetInstallLogFile,
        &FuzzEngine::GetInstallBackupFile, &FuzzEngine::GetUninstallCmd,
        &FuzzEngine::GetUninstallXMLFile, &FuzzEngine::GetInstallHelpURL};
    for (auto get : texts) {
      (engine_.*get)(buf, sizeof(buf));
      (engine_.*get)(buf, 1);
    }
    if (engine_.GetTempFile(buf, sizeof(buf)) == 0) std::remove(buf);
    engine_.GetInstallerPath(buf, sizeof(buf));
    engine_.GetPreviousInstall();
    engine_.GetDialogConditionEval(this);

    for (int slot = 0; slot < Installer::CV_COUNT; ++slot) {
      const char* name = engine_.ControlVarName(static_cast<Installer::ControlVar>(slot));
      engine_.GetVar(name, buf, sizeof(buf));
      engine_.GetVarDefaultValue(name, buf, sizeof(buf));
    }

    for (int c = 0; c <= CustomGroup; ++c) engine_.GetThemeColour(static_cast<THEMECOLOUR>(c));
    engine_.CustomThemedGUI();

    const int dialogs = engine_.GetDialogsCount();
    for (int d = -1; d <= dialogs; ++d) {
      engine_.GetDialogWidth(d);
      engine_.GetDialogHeight(d);
      const int subs = engine_.GetSubDialogsCount(d);
      for (int s = -1; s <= subs; ++s) walkPage(d, s);
      const int tasks = engine_.GetTaskInfoCount(d);
      for (int t = -1; t <= tasks; ++t) {
        const TASKINFO* task = engine_.GetTaskInfo(d, t);
        if (task == nullptr) continue;
        eval(task->showCondition);
        eval(task->enableCondition);
      }
    }

    for (int i = 0; i < engine_.fileSets.Count(); ++i) eval(engine_.fileSets[i].condition);
    for (int i = 0; i < engine_.fileNames.Count(); ++i) {
      const FILENAMES& entry = engine_.fileNames[i];
      eval(entry.condition);
      int size = -7;
      TUtils::PtrArray<unsigned char> bytes = engine_.GetAliasData(entry.alias, size);
      engine_.GetAliasDestination(entry.alias, buf, sizeof(buf));
      engine_.GetAliasDestination(entry.alias, buf, 2);
    }

    // A few raw lines of the input as conditions and variable names.
    size_t start = 0;
    for (int n = 0; n < 4 && start < size_; ++n) {
      size_t end = start;
      while (end < size_ && data_[end] != '\n' && end - start < 600) ++end;
      std::string line(reinterpret_cast<const char*>(data_) + start, end - start);
      eval(line.c_str());
      engine_.GetVar(line.c_str(), buf, sizeof(buf));
      engine_.DialogNeedsUpdate(line.c_str(), 0, -1);
      start = end + 1;
    }
    return 0;
  }

 private:
  void eval(const char* condition) { engine_.EvalCondition(condition); }

  void walkPage(int d, int s) {
    char buf[1024];
    const DLGINFO* page = engine_.GetDialogInfo(d, s);
    if (page != nullptr) eval(page->condition);
    engine_.GetDlgColour(d, s);
    const int items = engine_.GetDlgItemCount(d, s);
    for (int i = -1; i <= items; ++i) {
      const UICTRL* item = engine_.GetDlgItem(d, i, s);
      if (item == nullptr) continue;
      eval(item->condition);
      char expanded[1024];
      engine_.ExpandString(item->content.c_str(), expanded, sizeof(expanded));
    }
    const int buttons = engine_.GetDlgButtonCount(d, s);
    for (int i = -1; i <= buttons; ++i) {
      const BUTTONINFO* button = engine_.GetDlgButton(d, i, s);
      if (button != nullptr) eval(button->condition);
    }
    const int fields = engine_.GetFieldCount(d, s);
    for (int i = -1; i <= fields; ++i) {
      FIELDINFO* field = engine_.GetField(d, i, s);
      if (field == nullptr) continue;
      eval(field->condition);
      eval(field->enable);
      engine_.GetVar(field->variable, buf, sizeof(buf));
      engine_.GetVarDefaultValue(field->variable, buf, sizeof(buf));
      engine_.DialogNeedsUpdate(field->variable, d, s);
      engine_.GetVar(field->validationVariable, buf, sizeof(buf));
    }
  }

  FuzzEngine& engine_;
  int gui_;
  const uint8_t* data_;
  size_t size_;
};

// flags 0 opens source as a package, 1 as an action log.
void runOnce(const std::string& source, unsigned flags, const char* config, int gui,
             const uint8_t* data, size_t size) {
  FuzzEngine engine;
  NullConsole console;
  engine.SetLogConsole(&console);
  if (engine.Init(source.c_str(), 0, flags) != 0) return;
  if (config != nullptr) engine.setConfigFileName(config);
  WalkingUI ui(engine, gui, data, size);
  if (engine.RunInstallerUI(&ui, &console) == 0) {
    engine.CreateConfigFile(workspace().file("out.cfg").c_str());
  }
  engine.Done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const Workspace& w = workspace();
  PayloadWriter writer;
  if (!writer.AddFile("install.xml", "install.xml", std::vector<unsigned char>(data, data + size)))
    return 0;
  auto payload = writer.Build(0, 0, 1);
  if (!payload) return 0;
  const std::string package = w.file("package.bin");
  if (!writeBytes(package, payload->data(), payload->size())) return 0;

  runOnce(package, 0, nullptr, 1, data, size);

  const std::string config = w.file("config.xml");
  if (!writeBytes(config, data, size)) return 0;
  runOnce(package, 0, config.c_str(), 0, data, size);

  // Action-log mode: a log naming the same bytes as its template, followed
  // by the bytes themselves as its variables block and entries.
  std::string log = config + "\r\n";
  log.append(reinterpret_cast<const char*>(data), size);
  const std::string logPath = w.file("install.log");
  if (writeBytes(logPath, reinterpret_cast<const uint8_t*>(log.data()), log.size()))
    runOnce(logPath, 1, nullptr, 1, data, size);

  std::remove(w.file("out.cfg").c_str());
  w.clearTemp();
  return 0;
}
