// tolva-gtk: the graphical front-end. The run itself (options, engine,
// exit statuses) is RunFrontend's, as for tolva-console; this program
// draws the wizard in a GTK window (GtkUI) and asks for root rights
// through pkexec. Unattended runs (-auto, -configFile=) and a desktop
// without a display use the console's wizard.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "LinuxInstaller.h"
#include "console_options.h"
#include "console_wizard.h"
#include "frontend_run.h"
#include "gtk_ui.h"
#include "root_rights.h"

namespace {

const char kAbout[] =
    "The graphical installer: shows the product's install wizard in a window.\n"
    "With -auto or -configFile= it installs unattended, without a window, as\n"
    "tolva-console does; without a display it uses the text wizard. A package\n"
    "(.run) starts it with the user's arguments followed by -bin=. Cancel during\n"
    "the copy lets the current file finish, then undoes the installation.\n";

bool openDisplay() {
  if (gtk_init_check(nullptr, nullptr) != FALSE) return true;
  // A busy X server can refuse a connection for a moment (EAGAIN); a few
  // more tries, short ones, when a display is named at all.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || x11[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) return false;
  for (gulong wait = 100000; wait <= 800000; wait *= 2) {
    g_usleep(wait);
    if (gtk_init_check(nullptr, nullptr) != FALSE) return true;
  }
  return false;
}

void tellFailure(const std::string& text) {
  std::fprintf(stderr, "tolva-gtk: %s\n", text.c_str());
  if (!openDisplay()) return;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                        "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Root rights needed");
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

int restartAsRoot(int argc, char** argv, const ConsoleOptions& opts) {
  if (opts.automatic || !openDisplay()) return RestartWithSudo("tolva-gtk", argc, argv, opts);
  ElevatedRun run = RunElevated(argc, argv);
  if (run.started) return run.status;
  const std::string what = opts.IsUninstall() ? "Uninstalling" : "Installing";
  tellFailure(what + " needs root rights, and they could not be obtained (" + run.why +
              ").\nStart it again and give the administrator's password when asked, run it as "
              "root, or stage it in a folder of your own with -sysroot=DIR.");
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The launcher's probe runs us with standard error closed. The display
  // connection would then get descriptor 2, and the first warning GLib
  // prints would go into the X protocol stream: the standard descriptors
  // are kept open, on /dev/null when they are not.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  FrontendHooks hooks;
  hooks.program = "tolva-gtk";
  hooks.usage = ConsoleUsage("tolva-gtk", kAbout);
  // The launcher's probe: 0 only when a window could be shown here, so on
  // a terminal or over ssh without a display the launcher goes on to the
  // console front-end. No window is opened.
  hooks.testRun = [](const ConsoleOptions&) {
    return openDisplay() ? static_cast<int>(kExitDone) : static_cast<int>(kExitFailed);
  };
  // A window needs a display; without one the text wizard needs a terminal.
  hooks.canShowWizard = [](const ConsoleOptions& opts) {
    if (opts.automatic || openDisplay()) return 0;
    return ConsoleCanShowWizard("tolva-gtk", opts);
  };
  hooks.restartAsRoot = restartAsRoot;
  hooks.beforeEngine = [](const ConsoleOptions& opts) {
    if (opts.automatic) PrepareConsoleSignals(opts);
  };
  hooks.makeUI = [](LinuxInstaller& engine, const ConsoleOptions& opts) -> std::unique_ptr<WizardUI> {
    if (opts.automatic) return MakeConsoleWizard(engine, opts);
    if (!openDisplay()) {
      std::fprintf(stderr, "tolva-gtk: no display can be opened; using the text wizard\n");
      PrepareConsoleSignals(opts);
      return MakeConsoleWizard(engine, opts);
    }
    return std::make_unique<GtkUI>(engine, opts.ignoreErrors);
  };
  return RunFrontend(argc, argv, hooks);
}
