// keyLoop.cpp - the key loop.
#include "helmdesk/keyLoop.h"

#include "helmdesk/keys.h"

namespace Helmdesk {

// Moves bytes from the source through one decoder into the editor until exit is requested or a
// read returns 0.
void KeyLoop(KeySource& source, Console& console, LineEditor& editor)
{
    // Declared outside the loop so its state survives between reads: ESC ending one read and "[A"
    // opening the next still give Up.
    KeyDecoder decoder;
    while (!console.exitRequested.load()) {
        unsigned char bytes[256];
        std::uint32_t controlType = 0;
        const long n = source.Read(bytes, sizeof bytes, controlType);
        if (n < 0) {
            console.OnConsoleCtrl(controlType);
            continue;
        }
        if (n == 0)
            return; // nothing more can be typed
        for (long i = 0; i < n && !console.exitRequested.load(); ++i)
            editor.HandleKey(decoder.Feed(bytes[i]));
        if (decoder.AwaitsEscapeEnd() && !source.ReadableWithin(escapeWaitMs))
            decoder.Pause();
    }
}

} // namespace Helmdesk
