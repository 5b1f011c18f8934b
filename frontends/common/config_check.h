// Checks an unattended configuration file against the product's install
// template before its values are used: a file written for another product
// would otherwise set variables this template never reads and install
// with defaults the admin did not choose.
#ifndef TOLVA_CONFIG_CHECK_H
#define TOLVA_CONFIG_CHECK_H

#include <string>
#include <vector>

class PXML;

// "" when the file fits: it has a DefValues element, every Value names a
// variable the template knows (its DefValues, fields, triggers, control
// and excluded variables) and no value is longer than maxValue
// characters; in a staged run (sysroot not empty) also no folder a
// Directory field edits is an absolute path outside the staging root.
// A template with install types (their names in installTypes) also knows
// the variable of the chosen type, and the file's value for it must name
// one of them. Otherwise the problem, naming the file. A file that cannot
// be parsed gives "": the engine reports that itself.
std::string CheckConfigFile(const PXML& templ, const std::string& path, size_t maxValue,
                            const std::string& sysroot = std::string(),
                            const std::vector<std::string>& installTypes = {});

#endif  // TOLVA_CONFIG_CHECK_H
