// editor.h - the prompt line at the bottom of the interactive console and the line typed into it.
//
// The prompt line is the tail of the server's focus path, ">" and the line being typed. Keys edit
// the line at its end only; Enter hands it to the console, Tab asks for a completion, the arrows
// walk the history. Texts from the network are printed above the prompt without losing the line.
// Only carriage return, blanks, tabs and backspaces move the cursor: no cursor addressing.
// Invariants:
//   1. promptLine is exactly what was last written as the prompt line, so blanking it out
//      character for character (a tab for a tab, a blank for anything else) clears it.
//   2. Every public call that writes or reads the line state holds consoleLock throughout, so each
//      is one uninterrupted unit of output; the lock is recursive because the Enter handler may
//      print while it holds it.
//   3. inputLine never grows past maxInput characters by typing; every typed character belongs to
//      the network alphabet. A completion or a history entry may bring tabs.
//   4. history holds no two equal entries; historyCursor is at most its count (the count: past
//      the newest entry). The history is used on the key thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "helmdesk/keys.h"
#include "helmdesk/screen.h"

namespace Helmdesk {

class LineEditor {
public:
    static constexpr std::size_t maxInput = 1024; ///< the longest line the network can carry
    static constexpr std::size_t pathShown = 30;  ///< characters of the focus path the prompt shows

    /// execute gets every entered line (Enter); complete runs on Tab. Either may be empty.
    LineEditor(Screen& screen, std::function<void(const std::string&)> execute, std::function<void()> complete);

    /// One key code: Backspace 8, Tab 9, Enter 10 or 13, or a character (invariant 3).
    void HandleKey(std::uint8_t code);
    /// A decoded key: the arrows walk the history, codes go to HandleKey.
    void HandleKey(const Key& key);
    /// Prints text and a newline above the prompt line and writes the prompt line again.
    void PrintAbovePrompt(const std::string& text);
    /// Blanks out the prompt line, rebuilds it and writes it.
    void RedrawPromptLine();
    /// Rebuilds promptLine from promptPath and inputLine; writes nothing (consoleLock held).
    void DrawPrompt();
    /// Replaces the input line and redraws.
    void SetInputLine(const std::string& text);
    /// A new focus path: true and a redraw when it differs from the current one.
    bool SetPromptPath(const std::string& path);
    /// Blanks out the prompt line and forgets it, so whatever follows starts on a clean line.
    void ClearPromptLine();

    /// Appends line to the history, first removing an equal entry (invariant 4).
    void RecordInHistory(const std::string& line);
    void HistoryUp();   ///< the entry before the cursor, when there is one
    void HistoryDown(); ///< the entry after the cursor, or an empty line past the newest

    std::string PromptPath();  ///< a copy, under the lock
    std::string InputLine();   ///< a copy, under the lock
    std::string PromptLine();  ///< a copy, under the lock
    const std::vector<std::string>& History() const { return history; }

    std::recursive_mutex consoleLock; ///< invariant 2

private:
    void BlankOut(); ///< CR, a blank or tab per character of promptLine, CR (nothing before the first prompt)

    Screen& screen;
    std::function<void(const std::string&)> execute;
    std::function<void()> complete;
    std::string promptPath;            ///< the focus path as last received
    std::string inputLine;             ///< the characters typed so far
    std::string promptLine;            ///< invariant 1
    std::vector<std::string> history;  ///< entered lines, oldest first
    std::size_t historyCursor = 0;     ///< invariant 4
};

} // namespace Helmdesk
