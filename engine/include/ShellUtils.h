// Shell and process helpers of the Linux platform layer that front-ends
// call too: restarting the installer with root rights, quoting arguments
// for a shell, probing for commands and browsers.
#ifndef TOLVA_SHELL_UTILS_H
#define TOLVA_SHELL_UTILS_H

namespace ShellUtils {

// Replaces the process by the same program run with root rights, keeping
// its arguments (argv[1..argc-1]) and its environment, so that a front-end
// started by an ordinary user can restart itself as root. Call
// LinuxInstaller::saveUserEnvironment() first, so that the root process
// can run programs as the invoking user.
//
// graphical: try "gksudo -k" and "gksu -S -k" first; without either, go on
// as below only when standard input is a terminal. Not graphical: "sudo -E"
// with the argument vector unchanged (no shell), or else "su -m -c" with a
// command text in which every argument is single-quoted.
//
// Returns only on failure, with false: no program path, a command text
// that would not fit 4095 characters, no usable tool, or exec failed.
bool execSuperuserCmd(int argc, char** argv, bool graphical);

// Writes argument into buffer (size bytes) for a shell command line: an
// argument holding "=" is copied up to and including the first "=", then
// the rest follows between two quote characters ("-log=/a b" becomes
// "-log='/a b'" for '\''); any other argument is copied unchanged. Inside
// the quotes the text stays literal: for '\'' an embedded single quote is
// written as '\'', for '"' the characters " \ $ and ` get a backslash.
// False, with buffer emptied (size >= 1), when the result does not fit or
// an argument is null; never a cut text.
bool WrapArgumentValue(const char* argument, char* buffer, int size, char quote);

// True when "command -v name" succeeds in the shell. name is a program
// name (letters, digits, '.', '_', '+', '-'); anything else is refused
// with false, so no outside text reaches the shell.
bool CommandExists(const char* name);

}  // namespace ShellUtils

// Copies PATH into copy and cuts it at every ':' into count directory texts
// pointing into copy (an empty PATH gives one empty directory). The caller
// releases both arrays with delete[]. False (both null, count 0) when PATH
// is not set.
bool get_PATH(char*& copy, const char**& directories, int& count);

// The name of the first web browser of a fixed list ("firefox", "mozilla",
// "netscape", "galeon", "konqueror", "opera", "epiphany", "lynx", "links")
// that exists in a PATH directory, cut to size - 1 characters. False when
// PATH is unset or none is found (buffer then emptied when size >= 1).
bool get_useable_www_browser(char* buffer, int size);

// Opening a document through a toolkit; this system has none, so always
// false and documents go to "xdg-open" or a browser.
bool tryOpenDocumentWx(const char* path, bool wait);

#endif  // TOLVA_SHELL_UTILS_H
