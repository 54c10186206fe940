// The terminal console's logic on a session connected to the simulator on a
// pseudo-terminal: what goes out on the wire, which of the controller's
// lines are shown, line editing and history, the scroll-back limit, a lost
// link, and the main window's state around the console.
#include "device/SessionFixture.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalModel.h"

#include <cstdio>

namespace vlx::test {
namespace {

// The buffer with line ends shown as "|".
std::string Shown(const TerminalModel& model) {
    std::string text = model.Text();
    for (char& c : text)
        if (c == '\r') c = '|';
    return text;
}

void Type(TerminalModel& model, std::string_view text) {
    for (const char c : text) model.HandleKey({TerminalKey::Text, std::string(1, c), false});
}

void Press(TerminalModel& model, TerminalKey key, int times = 1) {
    for (int i = 0; i < times; ++i) model.HandleKey({key, {}, false});
}

void Enter(TerminalModel& model, std::string_view text) {
    Type(model, text);
    Press(model, TerminalKey::Return);
}

class Terminal : public SessionFixture {
protected:
    // A console opened as the menu command does, active, with its lines.
    void OpenTerminal(bool share = false) {
        // Reports the session asked for on connecting come in first.
        RunUntil([] { return false; }, 300ms);
        terminal = std::make_unique<TerminalController>(*session);
        ASSERT_TRUE(terminal->Open());
        terminal->WindowLoaded(share);
        terminal->WindowActivated();
    }
    bool Shows(std::string_view text) {
        return RunUntil([&] { return terminal->Model().Text().find(text) != std::string::npos; }, 5s);
    }
    void TearDown() override {
        terminal.reset();
        SessionFixture::TearDown();
    }

    std::unique_ptr<TerminalController> terminal;
};

TEST_F(Terminal, CommandsGoOutAsTypedAndRepliesShowWithoutEchoOrPrompt) {
    const std::string transcript = vlxsim::test::TempPath("terminal-transcript.txt");
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--transcript", transcript}));
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    TerminalModel& model = terminal->Model();
    EXPECT_EQ(Shown(model), ">");
    EXPECT_TRUE(session->serialComms().Port().sendLineEnd) << "terminal mode while active";

    // Verbose: the unit echoes each command and prompts after each reply.
    Enter(model, "rm 1,1");
    ASSERT_TRUE(Shows("OK"));
    Enter(model, "vs");
    ASSERT_TRUE(Shows("s:V1v"));
    Enter(model, "lv");
    ASSERT_TRUE(RunUntil(
        [&] {
            const std::string text = Shown(model);
            const auto typed = text.find("|>lv|");
            return typed != std::string::npos && text.rfind("|>") > typed + 5;
        },
        5s))
        << Shown(model);
    RunUntil([] { return false; }, 300ms);
    const std::string shown = Shown(model);
    const auto signOnAt = shown.find("s:V1v");
    const std::string signOn = shown.substr(signOnAt, shown.find('|', signOnAt) - signOnAt);
    const auto libraryAt = shown.find("|>lv|") + 5;
    const std::string library = shown.substr(libraryAt, shown.rfind("|>") - libraryAt);
    EXPECT_EQ(shown, ">rm 1,1|OK|>vs|" + signOn + "|>lv|" + library + "|>")
        << "no echo lines, no empty lines from CR LF, no second prompt";
    EXPECT_EQ(library.find('|'), std::string::npos) << "one line";
    EXPECT_EQ(model.History(), (std::vector<std::string>{"rm 1,1", "vs", "lv"}));

    // An empty line goes out as a bare line end and stays out of the history.
    Press(model, TerminalKey::Return);
    terminal->WaitForSends();
    EXPECT_EQ(model.History().size(), 3u);

    // On the wire: exactly what was typed, each with one CR.
    EXPECT_TRUE(RunUntil([&] { return ReceivedBySim(transcript).ends_with("rm 1,1\\rvs\\rlv\\r\\r"); }, 3s))
        << ReceivedBySim(transcript);
    std::remove(transcript.c_str());
}

// Editing and history; each case starts with a fresh model on the connected
// session (its sends reach the unit; its replies are not fed back here).
struct EditCase {
    const char* name;
    std::function<void(TerminalModel&)> keys;
    std::string commandLine;
    std::size_t cursorFromEnd;
    std::string buffer;  // line ends as "|"
};

TEST_F(Terminal, LineEditingAndHistory) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens());
    SerialComms& engine = session->serialComms();
    const std::vector<EditCase> cases = {
        {"up with an empty history does nothing", [](TerminalModel& m) { Press(m, TerminalKey::Up); }, "", 0, ">"},
        {"down at the live line does nothing",
         [](TerminalModel& m) {
             Type(m, "ab");
             Press(m, TerminalKey::Down);
         },
         "ab", 0, ">ab"},
        {"up twice after a and b shows a",
         [](TerminalModel& m) {
             Enter(m, "a");
             Enter(m, "b");
             Type(m, "live");
             Press(m, TerminalKey::Up, 2);
         },
         "a", 0, ">a|>b|>a"},
        {"up stops at the oldest entry",
         [](TerminalModel& m) {
             Enter(m, "a");
             Enter(m, "b");
             Press(m, TerminalKey::Up, 5);
         },
         "a", 0, ">a|>b|>a"},
        {"down twice returns to the line being typed",
         [](TerminalModel& m) {
             Enter(m, "a");
             Enter(m, "b");
             Type(m, "live");
             Press(m, TerminalKey::Up, 2);
             Press(m, TerminalKey::Down, 2);
         },
         "live", 0, ">a|>b|>live"},
        {"a recalled entry is edited and sent as a new one",
         [](TerminalModel& m) {
             Enter(m, "vs");
             Press(m, TerminalKey::Up);
             Type(m, "x");
             Press(m, TerminalKey::Return);
             Press(m, TerminalKey::Up);
         },
         "vsx", 0, ">vs|>vsx|>vsx"},
        {"typing inside the line",
         [](TerminalModel& m) {
             Type(m, "abcd");
             Press(m, TerminalKey::Left, 2);
             Type(m, "x");
         },
         "abxcd", 2, ">abxcd"},
        {"delete removes the character before the cursor",
         [](TerminalModel& m) {
             Type(m, "abcd");
             Press(m, TerminalKey::Left, 2);
             Type(m, "x");
             Press(m, TerminalKey::Delete);
         },
         "abcd", 2, ">abcd"},
        {"left stops at the start, delete there does nothing",
         [](TerminalModel& m) {
             Type(m, "ab");
             Press(m, TerminalKey::Left, 5);
             Press(m, TerminalKey::Delete);
         },
         "ab", 2, ">ab"},
        {"right stops at the end",
         [](TerminalModel& m) {
             Type(m, "ab");
             Press(m, TerminalKey::Left);
             Press(m, TerminalKey::Right, 3);
             Type(m, "c");
         },
         "abc", 0, ">abc"},
        {"a paste goes in whole at the cursor",
         [](TerminalModel& m) {
             Type(m, "ad");
             Press(m, TerminalKey::Left);
             m.Paste("bc");
         },
         "abcd", 1, ">abcd"},
        {"shortcuts pass on and type nothing",
         [](TerminalModel& m) {
             Type(m, "a");
             EXPECT_FALSE(m.HandleKey({TerminalKey::Text, "w", true}));
             EXPECT_FALSE(m.HandleKey({TerminalKey::Copy, {}, true}));
         },
         "a", 0, ">a"},
        {"escape and other control characters are not typed",
         [](TerminalModel& m) {
             Type(m, "a\x1b");
             Type(m, "\tb");
         },
         "a\tb", 0, ">a\tb"},
        {"a clear keeps the history, not the line",
         [](TerminalModel& m) {
             Enter(m, "a");
             Type(m, "bc");
             m.Clear();
             Press(m, TerminalKey::Up);
         },
         "a", 0, ">a"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModel model({[&](const std::string& command) { engine.SendCommandWithNoResponse(command); },
                             [&] { return engine.LinkGone(); }});
        model.Clear();
        model.StartTakingTyping();
        c.keys(model);
        EXPECT_EQ(model.CommandLine(), c.commandLine);
        EXPECT_EQ(model.CursorFromEnd(), c.cursorFromEnd);
        EXPECT_EQ(Shown(model), c.buffer);
        EXPECT_EQ(model.CaretPosition(), model.Buffer().size() - c.cursorFromEnd);
    }
}

TEST_F(Terminal, ALineArrivingWhileTypingGoesAboveThePromptAndKeepsTheLine) {
    bool lost = false;
    TerminalModel model({[](const std::string&) {}, [&] { return lost; }});
    model.Clear();
    model.StartTakingTyping();
    Type(model, "abcd");
    Press(model, TerminalKey::Left);
    model.ReceiveLine("%:1F40\r");
    EXPECT_EQ(Shown(model), "%:1F40|>abcd");
    Press(model, TerminalKey::Delete);
    EXPECT_EQ(Shown(model), "%:1F40|>abd");
    EXPECT_EQ(model.CommandLine(), "abd");
    // A line read before terminal mode was on, or text ending in the unit's
    // prompt, has no line end of its own: it still gets a line.
    model.ReceiveLine("#:80");
    model.ReceiveLine("Login>");
    EXPECT_EQ(Shown(model), "%:1F40|#:80|Login>|>abd");
    // The link goes while a line is half typed: the line is given up and
    // stays on its own line, and what still arrives goes below.
    lost = true;
    Type(model, "x");
    EXPECT_EQ(Shown(model), "%:1F40|#:80|Login>|>abd|Connection Lost|");
    EXPECT_EQ(model.CommandLine(), "");
    model.ReceiveLine("%:10\r");
    EXPECT_EQ(Shown(model), "%:1F40|#:80|Login>|>abd|Connection Lost|%:10|");
}

TEST_F(Terminal, ScrollBackKeepsTheLastFifteenThousandCharacters) {
    TerminalModel model({[](const std::string&) {}, [] { return false; }});
    model.Clear();
    model.StartTakingTyping();
    // 1001 lines of 15 characters with the prompt: 15016 in all.
    for (int i = 0; i < 1001; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %09d\r", i);
        model.ReceiveLine(line);
    }
    ASSERT_EQ(model.Buffer().size(), TerminalModel::kMaxCharacters);
    EXPECT_EQ(model.Text().substr(model.Text().size() - 16), "line 000001000\r>");
    EXPECT_EQ(model.CharactersDropped(), 16u);

    // A paste longer than the scroll-back: the line keeps all of it, and
    // editing it stays within the buffer.
    model.Paste(std::string(15010, 'x'));
    EXPECT_EQ(model.Buffer().size(), TerminalModel::kMaxCharacters);
    EXPECT_EQ(model.CommandLine().size(), 15010u);
    Press(model, TerminalKey::Left, 15010);
    Press(model, TerminalKey::Delete);
    Press(model, TerminalKey::Right);
    Press(model, TerminalKey::Delete);
    EXPECT_EQ(model.CommandLine().size(), 15009u);
    Press(model, TerminalKey::Up);
    Press(model, TerminalKey::Return);
    EXPECT_EQ(model.History().size(), 1u);
    EXPECT_LE(model.Buffer().size(), TerminalModel::kMaxCharacters);
}

TEST_F(Terminal, TheFirstKeyAfterTheLinkIsLostSaysSoAndTypingStops) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--drop-at", "hangup"}));
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    TerminalModel& model = terminal->Model();
    Enter(model, "hangup");
    terminal->WaitForSends();
    ASSERT_TRUE(RunUntil([&] { return session->serialComms().LinkGone(); }, 5s));
    Type(model, "v");
    EXPECT_TRUE(Shown(model).ends_with("|>Connection Lost|")) << Shown(model);
    EXPECT_FALSE(model.TakesTyping());
    EXPECT_FALSE(model.HandleKey({TerminalKey::Text, "s", false}));
    EXPECT_EQ(model.Prompt(), "");
    // Once the console has noticed the loss itself, it says it once and an
    // active window takes no keys again.
    ASSERT_TRUE(RunUntil([&] { return terminal->LinkLost(); }, 5s));
    terminal->WindowActivated();
    EXPECT_FALSE(model.TakesTyping());
    Type(model, "v");
    EXPECT_TRUE(Shown(model).ends_with("|>Connection Lost|")) << Shown(model);
}

// Lost while the console is open, with no key pressed: the console and the
// main window say so at once, and closing the console leaves the unit's
// controls off (only a new connection can be made).
TEST_F(Terminal, ALinkLostWhileOpenIsNoticedAtOnceAndTheControlsStayOff) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--drop-at", "hangup"}));
    ASSERT_TRUE(view.focusSlider.enabled && view.findDevice.enabled);
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    TerminalModel& model = terminal->Model();
    Enter(model, "hangup");
    ASSERT_TRUE(Shows("Connection Lost")) << Shown(model);
    EXPECT_TRUE(Shown(model).ends_with("|>Connection Lost|")) << Shown(model);
    EXPECT_FALSE(model.TakesTyping());
    EXPECT_TRUE(session->showingCommsLost());
    EXPECT_NE(view.detectedUnit.text.find("Lost Communications with Device! Polling..."), std::string::npos)
        << view.detectedUnit.text;

    bool restored = false;
    terminal->restored = [&] { restored = true; };
    terminal->WindowClosing();
    ASSERT_TRUE(RunUntil([&] { return restored; }, 5s));
    EXPECT_FALSE(terminal->Showing());
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_FALSE(view.apertureSlider.enabled);
    EXPECT_FALSE(view.rdoPortRA0Low.enabled);
    EXPECT_TRUE(view.findDevice.enabled);
    EXPECT_NE(view.detectedUnit.text.find("Lost Communications with Device! Polling..."), std::string::npos)
        << view.detectedUnit.text;
}

TEST_F(Terminal, MainWindowIsHeldWhileOpenAndGivenBackAsItWas) {
    const std::string transcript = vlxsim::test::TempPath("terminal-restore.txt");
    ASSERT_NO_FATAL_FAILURE(ConnectToLens({"--transcript", transcript}));
    view.storeFocus.enabled = false;  // off before the console: stays off
    ASSERT_TRUE(view.focusSlider.enabled && view.findDevice.enabled && view.terminalWindow.enabled);
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());

    EXPECT_FALSE(session->lensPollEnabled());
    EXPECT_FALSE(view.focusSlider.enabled);
    EXPECT_FALSE(view.findDevice.enabled);
    EXPECT_FALSE(view.rdoPortRA0Low.enabled);
    EXPECT_FALSE(view.terminalWindow.enabled);
    EXPECT_FALSE(view.configureDeviceMenuItem.enabled);
    EXPECT_TRUE(terminal->Open()) << "the menu again only brings the window forward";
    EXPECT_FALSE(view.focusSlider.enabled);

    bool restored = false;
    terminal->restored = [&] { restored = true; };
    Enter(terminal->Model(), "vs");
    terminal->WindowClosing();
    EXPECT_FALSE(session->serialComms().Port().sendLineEnd);
    EXPECT_TRUE(terminal->Closing());
    EXPECT_FALSE(terminal->Open()) << "ignored while the close is restored";
    ASSERT_TRUE(RunUntil([&] { return restored; }, 5s));
    EXPECT_TRUE(session->lensPollEnabled());
    EXPECT_TRUE(view.focusSlider.enabled);
    EXPECT_TRUE(view.findDevice.enabled);
    EXPECT_TRUE(view.terminalWindow.enabled);
    EXPECT_FALSE(view.storeFocus.enabled);
    EXPECT_FALSE(terminal->Showing());
    // The typed command went out before the application's settings.
    EXPECT_TRUE(
        RunUntil([&] { return ReceivedBySim(transcript).find("\\rvs\\r\\rrm 0,1\\r") != std::string::npos; }, 3s))
        << ReceivedBySim(transcript);
    std::remove(transcript.c_str());
}

TEST_F(Terminal, SharingLetsTheMainWindowFollowTheUnitsReports) {
    ASSERT_NO_FATAL_FAILURE(ConnectToLens());
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "shared" : "not shared");
        ASSERT_NO_FATAL_FAILURE(OpenTerminal(share));
        const double before = view.focusSlider.value;
        const int target = before > 8000 ? 1000 : 12000;
        // The motor moves once it knows its ends.
        Enter(terminal->Model(), "la0");
        Enter(terminal->Model(), VLXInterface::FocusCommand(target));
        char report[16];
        std::snprintf(report, sizeof report, "%%:%x\r", target);
        ASSERT_TRUE(Shows(report)) << Shown(terminal->Model());
        RunUntil([] { return false; }, 200ms);
        if (share)
            EXPECT_EQ(view.focusSlider.value, target);
        else
            EXPECT_EQ(view.focusSlider.value, before);
        bool restored = false;
        terminal->restored = [&] { restored = true; };
        terminal->WindowClosing();
        ASSERT_TRUE(RunUntil([&] { return restored; }, 5s));
    }
}

}  // namespace
}  // namespace vlx::test
