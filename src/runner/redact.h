// Masks a secret in captured output before it is shown.
#pragma once

#include <string_view>

#include "platform/capture_buffer.h"

inline constexpr std::string_view kSecretMask = "********";

// Replaces every occurrence of `secret` in `text`, left to right and not
// overlapping, with kSecretMask. Works in place, since the output may be
// large. An empty secret changes nothing. False only when memory for a
// longer text runs out; the text is then unchanged.
bool redactInPlace(CaptureBuffer& text, std::string_view secret);
