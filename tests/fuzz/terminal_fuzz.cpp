// The terminal console's model fed from outside: the input is split into
// lines from the controller and keys, pastes and clears of the user (the
// first byte of each piece says which). Whatever comes, the scroll-back stays
// within its limit, the caret within the buffer, and the shown text ends in
// the prompt and the command line.
#include "terminal/TerminalModel.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace vlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool lost = false;
    std::size_t sent = 0;
    TerminalModel model({[&](const std::string&) { ++sent; }, [&] { return lost; }});
    model.Clear();
    model.StartTakingTyping();
    while (!input.empty()) {
        const auto cut = input.find('\n');
        std::string piece(input.substr(0, cut));
        input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
        if (piece.empty()) continue;
        const auto kind = static_cast<unsigned char>(piece[0]);
        const std::string rest = piece.substr(1);
        switch (kind % 12) {
        case 0: model.HandleKey({TerminalKey::Return, {}, false}); break;
        case 1: model.HandleKey({TerminalKey::Delete, {}, false}); break;
        case 2: model.HandleKey({TerminalKey::Left, {}, false}); break;
        case 3: model.HandleKey({TerminalKey::Right, {}, false}); break;
        case 4: model.HandleKey({TerminalKey::Up, {}, false}); break;
        case 5: model.HandleKey({TerminalKey::Down, {}, false}); break;
        case 6: model.Paste(rest); break;
        case 7: model.HandleKey({TerminalKey::Text, rest, (kind & 0x80) != 0}); break;
        case 8: model.Clear(); break;
        case 9:
            lost = (kind & 0x80) != 0;
            model.StartTakingTyping();
            break;
        default: model.ReceiveLine(rest + ((kind & 0x80) ? "" : "\r")); break;
        }
        FUZZ_CHECK(model.Buffer().size() <= TerminalModel::kMaxCharacters);
        FUZZ_CHECK(model.CaretPosition() <= model.Buffer().size());
        FUZZ_CHECK(model.CursorFromEnd() <= ToCharacters(model.CommandLine()).size());
        FUZZ_CHECK(model.HistoryIndex() >= 0 &&
                   static_cast<std::size_t>(model.HistoryIndex()) <= model.History().size());
        // The buffer ends in the prompt and the line being typed, as far as
        // the scroll-back holds them.
        const std::u32string tail = ToCharacters(model.Prompt()) + ToCharacters(model.CommandLine());
        const std::u32string& buffer = model.Buffer();
        const std::size_t compare = std::min(tail.size(), buffer.size());
        FUZZ_CHECK(buffer.compare(buffer.size() - compare, compare, tail, tail.size() - compare, compare) == 0);
    }
    return 0;
}
