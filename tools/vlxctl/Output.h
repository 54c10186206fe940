// What vlxctl prints on standard output. Without --json every value is a
// "key: value" line, printed at once; with --json the same keys are gathered,
// typed (numbers as numbers, yes/no and on/off as booleans, repeated keys as
// arrays) and printed as one JSON object when the run ends (streamed lines,
// StreamLine, go out before it as objects of their own). Messages for the
// user go to stderr through Note; with --json the last one becomes the error
// text of a failed run: {"error": text, "code": status}.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vlx::cli::out {

using Json = nlohmann::ordered_json;

void UseJson(bool json);
bool JsonMode();

// "key: text"; a string in JSON.
void Text(const std::string& key, const std::string& text);
// "key: number"; a number in JSON.
void Number(const std::string& key, long long number);
// "key: yes|no" (or the two words given); a boolean in JSON.
void Flag(const std::string& key, bool value, const char* yes = "yes", const char* no = "no");
// "key: text"; in JSON a whole decimal number becomes a number, yes/no and
// on/off a boolean, anything else stays a string.
void Typed(const std::string& key, const std::string& text);
// "key: text" for a key that may come several times; an array of strings
// in JSON.
void Item(const std::string& key, const std::string& text);
// "key: text" for a key that may come several times; in JSON an array of
// the given values (objects, numbers).
void Item(const std::string& key, const std::string& text, const Json& value);
// A line printed as it is (reply lines, a report's text); in JSON an item of
// the array key.
void Line(const std::string& key, const std::string& text);
// A line printed as it is; in JSON printed at once as an object of its own,
// {key: text}, on a line of its own (nothing is gathered).
void StreamLine(const std::string& key, const std::string& text);
// A line printed as it is; a string under key in JSON.
void Bare(const std::string& key, const std::string& text);
// A value that has no line of its own in the text form (JSON only).
void JsonOnly(const std::string& key, const Json& value);
// Flushes what was printed.
void Flush();

// "vlxctl: message" on stderr; remembered as the reason of a failure.
void Note(const std::string& message);
[[gnu::format(printf, 1, 2)]] void NoteF(const char* format, ...);
// Takes message as the reason of a failure without printing it (it was
// shown already, e.g. as a status line).
void Remember(const std::string& message);
// The last message noted; empty when there was none.
std::string LastNote();

// Ends the run: with --json prints the object (a status other than 0, and
// other than those in successCodes, makes it an error object) and returns
// status.
int Finish(int status, std::initializer_list<int> successCodes = {});

}  // namespace vlx::cli::out
