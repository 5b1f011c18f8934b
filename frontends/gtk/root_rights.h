// Root rights for tolva-gtk: the same program run through pkexec, which
// asks for the administrator's password in a window of its own. pkexec
// starts programs with a clean environment, so what the elevated copy
// needs is handed over on its command line through env(1): the display,
// and the invoking user's identity as saveUserEnvironment records it.
#ifndef TOLVA_GTK_ROOT_RIGHTS_H
#define TOLVA_GTK_ROOT_RIGHTS_H

#include <string>
#include <vector>

// The argument vector that runs self (an absolute path) with args through
// pkexec, carrying the environment entries of keep that are set.
std::vector<std::string> PkexecCommand(const std::string& self, const std::vector<std::string>& args,
                                       const std::vector<std::string>& keep);

// The environment names the elevated copy gets.
const std::vector<std::string>& ElevatedEnvironment();

struct ElevatedRun {
  bool started = false;  // pkexec ran and the copy got its rights
  int status = 1;        // the elevated copy's exit status when started
  std::string why;       // when not started: what went wrong
};

// Saves the invoking identity, runs this program (argv[1..]) through
// pkexec and waits for it.
ElevatedRun RunElevated(int argc, char** argv);

#endif  // TOLVA_GTK_ROOT_RIGHTS_H
