// Text that a user gave (a name, a value, a path, a key of a scene), as messages quote it:
// cut to a readable length, with control characters, characters that show as nothing or as
// a plain space, and bytes that are not UTF-8 written as escapes, so that what the message
// shows is what was given, one character for one.
#pragma once

#include <string>
#include <string_view>

namespace corvane::driver {

// At most this many characters of a text are shown: its start and its end around "...".
constexpr std::size_t kShownCharacters = 120;

// `text` escaped and cut as quotedText() shows it, without the quotes and the length.
std::string shownText(std::string_view text);

// `text` escaped and cut, between `quote` characters: a backslash as \\, the quote as \" or
// \', a control or invisible character as \uXXXX (\U00XXXXXX beyond U+FFFF), a byte that is
// not part of a UTF-8 character as \xNN. A text cut short is followed by its length in bytes.
std::string quotedText(std::string_view text, char quote = '\'');

}  // namespace corvane::driver
