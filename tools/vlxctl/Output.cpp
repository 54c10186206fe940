/*
 * Keeps one process-wide output state behind a single mutex: a JSON flag, the object gathered for
 * --json, and the last note. Each printing function checks the flag under the lock and either
 * writes a "key: text" or bare line to stdout at once, or stores the value in the gathered object.
 * Finish later prints that object once and empties it. UseJson must come before anything is
 * printed, since values printed in text mode are not gathered. Notes go to stderr in both modes
 * and are kept so a failed run can report its reason.
 */
#include "Output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vlx::cli::out {
namespace {

// Guards every global below; each public function takes it once, so none of them may call another
// locking function while holding it.
std::mutex g_lock;
bool g_json = false;
// ordered_json keeps keys in the order they were first set, so the final object follows the order
// of the run.
Json g_object = Json::object();
std::string g_lastNote;

void PrintLine(const std::string& key, const std::string& text) { std::printf("%s: %s\n", key.c_str(), text.c_str()); }

void Append(const std::string& key, const Json& value) {
    // Turns the key into an array on first use, replacing any scalar stored under it before by
    // Text or Number.
    Json& slot = g_object[key];
    if (!slot.is_array()) slot = Json::array();
    slot.push_back(value);
}

// Whole decimal numbers only: no sign but "-", no leading zeros (a serial
// number such as "007" stays text), no more digits than fit.
bool IsWholeNumber(const std::string& text) {
    // An optional leading minus is skipped, so "-" alone has zero digits and stays text, while
    // "-12" counts. Fifteen digits stay inside the range of long long, so stoll cannot throw here;
    // "-0" passes and becomes 0.
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - start;
    if (digits == 0 || digits > 15) return false;
    if (digits > 1 && text[start] == '0') return false;
    return text.find_first_not_of("0123456789", start) == std::string::npos;
}

// What a failed run says when no message explained it.
std::string DefaultError(int status) {
    switch (status) {
    case 2: return "usage error";
    case 3: return "no device found";
    case 4: return "upload failed";
    case 6: return "the update server could not be used";
    case 130: return "cancelled";
    default: return "the command failed";
    }
}

}  // namespace

void UseJson(bool json) {
    std::lock_guard lock(g_lock);
    g_json = json;
}

bool JsonMode() {
    std::lock_guard lock(g_lock);
    return g_json;
}

void Text(const std::string& key, const std::string& text) {
    std::lock_guard lock(g_lock);
    if (g_json)
        g_object[key] = text;
    else
        PrintLine(key, text);
}

void Number(const std::string& key, long long number) {
    std::lock_guard lock(g_lock);
    if (g_json)
        g_object[key] = number;
    else
        PrintLine(key, std::to_string(number));
}

void Flag(const std::string& key, bool value, const char* yes, const char* no) {
    std::lock_guard lock(g_lock);
    if (g_json)
        g_object[key] = value;
    else
        PrintLine(key, value ? yes : no);
}

void Typed(const std::string& key, const std::string& text) {
    std::lock_guard lock(g_lock);
    if (!g_json) {
        PrintLine(key, text);
    } else if (IsWholeNumber(text)) {
        g_object[key] = std::stoll(text);
    } else if (text == "yes" || text == "on" || text == "no" || text == "off") {
        // Only these four lower-case words become booleans: yes and on give true, no and off give
        // false; "Yes" stays a string.
        g_object[key] = text == "yes" || text == "on";
    } else {
        g_object[key] = text;
    }
}

void Item(const std::string& key, const std::string& text) { Item(key, text, Json(text)); }

void Item(const std::string& key, const std::string& text, const Json& value) {
    std::lock_guard lock(g_lock);
    if (g_json)
        Append(key, value);
    else
        PrintLine(key, text);
}

void Line(const std::string& key, const std::string& text) {
    std::lock_guard lock(g_lock);
    if (g_json) {
        Append(key, text);
    } else {
        // Line, StreamLine and Bare print the text alone in text mode, without the key.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

void StreamLine(const std::string& key, const std::string& text) {
    std::lock_guard lock(g_lock);
    if (g_json) {
        Json object = Json::object();
        object[key] = text;
        // Written at once in JSON mode, before the object Finish prints; replace turns bytes that
        // are not UTF-8 into replacement characters instead of throwing.
        std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

void Bare(const std::string& key, const std::string& text) {
    std::lock_guard lock(g_lock);
    if (g_json) {
        g_object[key] = text;
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

void JsonOnly(const std::string& key, const Json& value) {
    std::lock_guard lock(g_lock);
    if (g_json) g_object[key] = value;
}

void Flush() {
    std::lock_guard lock(g_lock);
    std::fflush(stdout);
}

void Note(const std::string& message) {
    std::lock_guard lock(g_lock);
    g_lastNote = message;
    std::fprintf(stderr, "vlxctl: %s\n", message.c_str());
}

void NoteF(const char* format, ...) {
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole message would need; a longer message is cut to 2047
    // characters, the buffer less its terminating zero.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::string message(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
    while (!message.empty() && message.back() == '\n') message.pop_back();
    Note(message);
}

void Remember(const std::string& message) {
    std::lock_guard lock(g_lock);
    g_lastNote = message;
}

std::string LastNote() {
    std::lock_guard lock(g_lock);
    return g_lastNote;
}

int Finish(int status, std::initializer_list<int> successCodes) {
    std::lock_guard lock(g_lock);
    // Text mode has printed everything already; only the flush remains.
    if (!g_json) {
        std::fflush(stdout);
        return status;
    }
    // Codes in successCodes count as success like 0, so they get no error object.
    bool success = status == 0;
    for (const int code : successCodes) success = success || status == code;
    Json result = Json::object();
    if (!success) {
        result["error"] = g_lastNote.empty() ? DefaultError(status) : g_lastNote;
        result["code"] = status;
    }
    // error and code are placed first, and a gathered key of the same name cannot replace them.
    for (const auto& [key, value] : g_object.items())
        if (!result.contains(key)) result[key] = value;
    // Text from a device may be any bytes: replaced, never a throw.
    std::string text = result.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // Empties the gathered values so a later Finish starts from an empty object.
    g_object = Json::object();
    return status;
}

}  // namespace vlx::cli::out
