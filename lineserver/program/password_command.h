#pragma once

#include <istream>
#include <optional>
#include <string>

#include "program/options.h"

namespace telo::lineserver {

// `set-password`: the administrator's password for changes over HTTP, read
// from the terminal without echo (twice, to catch a typing mistake) or, when
// standard input is no terminal, its first line. It is stored only as its
// slow hash, in http-password beside the history, owner-only; the running
// server takes it at the next login. The exit code: 0, 1 when the file
// cannot be written, 2 for a password refused or not given.
int RunSetPassword(const Options& options);

// The first line of `in` without its line end; none at the end of input.
std::optional<std::string> ReadSecretLine(std::istream& in);

}  // namespace telo::lineserver
