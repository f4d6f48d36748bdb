// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/output.h"

#include <unistd.h>

#include "platform/io.h"

void writeOut(std::string_view text) {
  // A closed or broken stdout leaves nobody to tell; the run goes on.
  (void)writeAll(STDOUT_FILENO, text);
}
