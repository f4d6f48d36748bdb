// Masks a secret in captured output before it is shown.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kSecretMask = "********";

// Replaces every occurrence of `secret` in `text`, left to right and not
// overlapping, with kSecretMask. Works in place: the output may be large.
// An empty secret changes nothing.
void redactInPlace(std::string& text, std::string_view secret);
