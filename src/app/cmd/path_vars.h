// Environment variable references in the paths of file entries.
#pragma once

#include <string>

// "$(NAME)" becomes the value of the environment variable NAME when it is set and not empty;
// NAME holds no parenthesis. Anything else stays as it is.
std::string expand_env(const std::string& text);
