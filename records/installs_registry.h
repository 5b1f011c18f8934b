// The installs registry: one machine-wide text file (its path comes from
// SystemPaths::Current().InstallsRegistry()) listing, per application name,
// the directory it was installed into and the command that uninstalls it.
//
//   # comment lines start with '#'
//   NAME=ROOT
//   NAME=[UN]UNINSTALL COMMAND
//
// Keys compare exactly; the last root and the last uninstall line of a name
// count. Every read-change-write holds an exclusive lock on "<registry>.lock"
// and reaches the file by one rename, so concurrent installers never lose
// each other's entries and a failure never leaves the file cut. Readers
// take whole lines of any length and bound every copy by its buffer.
#ifndef TOLVA_INSTALLS_REGISTRY_H
#define TOLVA_INSTALLS_REGISTRY_H

#include <string>

// Appends the entry (comment line when comment is not null, root line,
// uninstall line) to the registry, creating its folders (mode 0755) and the
// file with its header when missing. False when the registry cannot be
// written, when an existing registry cannot be read, or when the name is
// empty, starts with '#', or holds '=' or a line break, or root, command or
// comment hold a line break (such an entry could never be found again or
// would read as other entries).
bool installations_install(const char* name, const char* root, const char* command,
                           const char* comment);

// Removes every non-comment line whose key is name, and the signer
// comments of name: 1 when lines were removed, 0 when none had that key or the registry cannot be read or
// rewritten (the file is then unchanged).
int installations_uninstall(const char* name);

// Whether any line has the key name. Fills root (the last root line's
// value) and command (the last uninstall line's command, without "[UN]")
// when given; each buffer is 512 bytes and gets at most 511 characters.
bool installations_find(const char* name, char* root, char* command);

// installations_find with explicit buffer sizes (buffers of size < 1 are
// not written).
bool installations_find_sized(const char* name, char* root, int rootSize, char* command,
                              int commandSize);

// The application's action log path from its uninstall command's "-log="
// argument. A relative argument is taken relative to the program's
// "uninstall/" directory and the result is whether that file exists; an
// absolute one gives true. False when the name is not registered or the
// path does not fit into size - 1 characters (a cut path would name
// another file). Raises GenericError for a bad buffer, a missing registry,
// a command without "-log=" and a relative log without "uninstall/" in
// the program.
bool installations_find_actionlog(const char* name, char* buffer, int size);

// The signer of an installation made from a signed package is kept in a
// comment line written with its entry, which every reader passes over:
//   #signer:PUBLIC_KEY:NAME
// PUBLIC_KEY is the base64 text of the signer's public key. It belongs to
// the registration whose root line follows it directly.

// The comment text (without its '#') recording key as the signer of name,
// for installations_install; empty when key is not base64 text.
std::string installations_signer_comment(const char* key, const char* name);

// The signer key of name's last registration: true and *key filled when
// that registration was made from a signed package, false when it was not
// or the name is not registered.
bool installations_find_signer(const char* name, std::string* key);

// Result codes of exec_uninstall_cmd (any other value is the status of
// the command as system() gives it).
enum ExecUninstallResult {
  EXEC_UNINSTALL_UNQUOTED = -1,         // no closing quote, or no blank
  EXEC_UNINSTALL_NO_DIRECTORY = -2,     // the program has no directory
  EXEC_UNINSTALL_CHDIR_FAILED = -3,     // its directory is not reachable
  EXEC_UNINSTALL_NO_PATH = -4,          // PATH is not set
  EXEC_UNINSTALL_NO_TERMINAL = -5,      // no terminal program on PATH
  EXEC_UNINSTALL_SCRIPT_WRITE = -6,     // the terminal script cannot be made
  EXEC_UNINSTALL_SCRIPT_MODE = -7       // its mode cannot be set
};

// Runs a registered uninstall command from the program's own directory
// (the process's current directory is changed; callers restore it). The
// command is modified in place (a closing quote becomes a blank). In a
// terminal, the first of xterm, konsole and gnome-terminal found on PATH
// runs a private script made with mkstemp in the engine's temporary
// folder; the script removes itself when it starts.
int exec_uninstall_cmd(char* command, bool inTerminal);

#endif  // TOLVA_INSTALLS_REGISTRY_H
