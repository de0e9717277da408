#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorel2 {

// Splits text at every delimiter as successive delimited stream reads do:
// text after the last delimiter is a piece, a delimiter at the very end adds
// no empty piece, two adjacent delimiters give an empty piece, and an empty
// text gives no piece at all.
std::vector<std::string_view> SplitStreamFields(std::string_view text, char delimiter);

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

// The pieces of text between the delimiters, empty pieces dropped.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char delimiter);

// The data text of a reply line: the line from index offset on, or an empty
// text when the line is shorter.
std::string_view DataText(std::string_view line, std::size_t offset);

}  // namespace vorel2
