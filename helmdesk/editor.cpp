// editor.cpp - the prompt line, the keys that edit it and the history.
#include "helmdesk/editor.h"

#include <algorithm>
#include <utility>

#include "include/package/net_string.h"

namespace Helmdesk {

// Keeps one editable prompt line at the bottom of the console and prints other text above it.
// promptLine mirrors what is on the screen: BlankOut wipes by its old content, so it must run
// before DrawPrompt rebuilds it from promptPath and inputLine. HandleKey edits inputLine and
// passes entered lines to the execute callback. consoleLock is recursive because these methods
// call one another, and callbacks may call back in, while it is held.
LineEditor::LineEditor(Screen& screen, std::function<void(const std::string&)> execute, std::function<void()> complete)
    : screen(screen), execute(std::move(execute)), complete(std::move(complete))
{
}

void LineEditor::BlankOut()
{
    if (promptLine.empty())
        return; // nothing is on the line yet: batch output and start-up messages stay plain
    // Five characters on the line give seven here: a carriage return, five blanks and a carriage
    // return that leaves the cursor at the start.
    std::string blank(promptLine.size() + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    for (std::size_t i = 0; i < promptLine.size(); ++i)
        if (promptLine[i] == '\t')
            blank[i + 1] = '\t';
    screen.Write(blank);
}

void LineEditor::DrawPrompt()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    promptLine = promptPath.size() > pathShown ? promptPath.substr(promptPath.size() - pathShown) : promptPath;
    promptLine += '>';
    // Signed, because a screen narrower than the path part would wrap an unsigned difference to a
    // huge number. With width 80 and "a/b>", 76 columns remain, so an input of 100 characters
    // shows its last 76.
    const long long available = static_cast<long long>(screen.Width()) - static_cast<long long>(promptLine.size());
    if (available >= 0 && inputLine.size() > static_cast<std::size_t>(available))
        promptLine += inputLine.substr(inputLine.size() - static_cast<std::size_t>(available));
    else
        promptLine += inputLine;
}

void LineEditor::RedrawPromptLine()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    BlankOut();
    DrawPrompt();
    screen.Write(promptLine);
}

void LineEditor::PrintAbovePrompt(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    BlankOut();
    screen.Write(text + "\n" + promptLine);
}

void LineEditor::SetInputLine(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    inputLine = text;
    RedrawPromptLine();
}

bool LineEditor::SetPromptPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    // An unchanged path causes no redraw; the result tells whether one was made.
    if (path == promptPath)
        return false;
    promptPath = path;
    RedrawPromptLine();
    return true;
}

void LineEditor::ClearPromptLine()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    BlankOut();
    // With the mirror empty, later prints come out as plain lines until the next redraw.
    promptLine.clear();
}

void LineEditor::HandleKey(const Key& key)
{
    switch (key.kind) {
    case Key::Up:
        HistoryUp();
        break;
    case Key::Down:
        HistoryDown();
        break;
    case Key::Code:
        HandleKey(key.code);
        break;
    case Key::None:
        break;
    }
}

void LineEditor::HandleKey(std::uint8_t code)
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    const std::size_t width = screen.Width();
    switch (code) {
    case 8:
        if (inputLine.empty()) {
            RedrawPromptLine();
        } else if (inputLine.back() != '\t' && promptLine.size() + 2 < width) {
            screen.Write("\b \b");
            inputLine.pop_back();
            // Writes nothing; it only brings promptLine back in step with the screen.
            DrawPrompt();
        } else {
            inputLine.pop_back();
            RedrawPromptLine();
        }
        return;
    case 9:
        if (complete)
            complete();
        RedrawPromptLine();
        return;
    case 10:
    case 13: {
        // A copy, so a callback that changes the input line cannot alter the text being executed.
        const std::string line = inputLine;
        if (execute)
            execute(line);
        inputLine.clear();
        RedrawPromptLine();
        return;
    }
    default:
        break;
    }
    if (!Package::IsNetStringCharacter(static_cast<char>(code)) || inputLine.size() >= maxInput)
        return;
    inputLine += static_cast<char>(code);
    if (promptLine.size() + 1 < width) {
        screen.Write(std::string(1, static_cast<char>(code)));
        DrawPrompt();
    } else {
        RedrawPromptLine();
    }
}

void LineEditor::RecordInHistory(const std::string& line)
{
    // A repeated line moves to the end: a, b, a leaves b, a. The cursor then stands past the
    // newest entry, so the next Up shows it.
    const auto same = std::find(history.begin(), history.end(), line);
    if (same != history.end())
        history.erase(same);
    history.push_back(line);
    historyCursor = history.size();
}

void LineEditor::HistoryUp()
{
    if (historyCursor > 0 && !history.empty()) {
        --historyCursor;
        SetInputLine(history[historyCursor]);
    }
}

void LineEditor::HistoryDown()
{
    if (historyCursor < history.size()) {
        ++historyCursor;
        // Stepping past the newest entry gives an empty input line.
        SetInputLine(historyCursor < history.size() ? history[historyCursor] : std::string());
    }
}

std::string LineEditor::PromptPath()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    return promptPath;
}

std::string LineEditor::InputLine()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    return inputLine;
}

std::string LineEditor::PromptLine()
{
    std::lock_guard<std::recursive_mutex> hold(consoleLock);
    return promptLine;
}

} // namespace Helmdesk
