// File name patterns of the command-line run: "*" stands for any run of characters (possibly
// none), every other character for itself, and the pattern must match the whole name.
#pragma once

#include <string>

bool wildcard_match(const std::string& pattern, const std::string& name);
