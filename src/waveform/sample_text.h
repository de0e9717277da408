#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/reply_text.h"

namespace vorel2 {

// Splits the data text of a sample reply at its commas and appends the pieces
// to tokens, in order. A piece that ends in a full stop loses that one
// character ("2.5." gives "2.5"). Text after the last comma is a piece, a
// comma at the very end adds no empty piece, two adjacent commas add an empty
// one, and an empty text adds nothing.
void AppendSampleTokens(std::string_view data, std::vector<std::string>& tokens);

// The same pieces as AppendSampleTokens, as views into `data` instead of
// copies: they stay valid only as long as the text `data` views does (a reply
// buffer that is reused for the next chunk invalidates them).
void AppendSampleTokenViews(std::string_view data, std::vector<std::string_view>& tokens);

}  // namespace vorel2
