// helmdesk_input.cpp - fuzz target for what the remote console takes in: terminal bytes through
// the key decoder into the line editor, and payloads of the remote-control channels read as
// network texts into the console's handlers, with connection events and signals between them.
//
// Input: [width][flags: bit 0 interactive, bit 1 connected] then records [tag][n][n bytes]:
// tag % 8 = 0 keys, 1..4 a payload on that channel, 5 a signal (channel = n), 6 a connection
// event (code = n), 7 the link opens or closes. Whatever comes, nothing crashes or asserts, and
// every text the console sends is a valid NetString<1024> on channel 0 or 1.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "helmdesk/console.h"
#include "helmdesk/editor.h"
#include "helmdesk/keys.h"
#include "include/interface/mem_stream.h"

namespace {

class Screen : public Helmdesk::Screen {
public:
    void Write(const std::string& text) override { written += text.size(); }
    void WriteError(const std::string& text) override { written += text.size(); }
    unsigned Width() override { return width; }
    unsigned width = 0;
    std::size_t written = 0;
};

class Link : public Helmdesk::Link {
public:
    bool IsOpen() override { return open; }
    bool Send(std::uint32_t channel, const Helmdesk::RemoteText& text) override
    {
        QV_FUZZ_CHECK(channel == 0 || channel == 1);
        QV_FUZZ_CHECK(Helmdesk::RemoteText::IsValid(text));
        return true;
    }
    void ConnectAsync() override {}
    bool IsAttempting() override { return false; }
    bool open = false;
};

class Done : public Helmdesk::Completion {
public:
    void Set() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Screen screen;
    screen.width = data[0];
    Link link;
    link.open = (data[1] & 2) != 0;
    Done done;
    Helmdesk::Console* console = nullptr;
    Helmdesk::LineEditor editor(
        screen, [&](const std::string& line) { console->ExecuteLine(line); }, [&] { console->RequestCompletion(); });
    Helmdesk::Console session((data[1] & 1) != 0, editor, screen, link, done);
    console = &session;
    session.Shutdown(); // no reconnect thread: the events below come faster than its second
    Helmdesk::KeyDecoder decoder;

    std::size_t at = 2;
    while (at + 2 <= size) {
        const std::uint8_t tag = data[at] % 8;
        const std::size_t n = data[at + 1];
        at += 2;
        const std::size_t take = n < size - at ? n : size - at;
        const std::uint8_t* bytes = data + at;
        switch (tag) {
        case 0:
            for (std::size_t i = 0; i < take; ++i)
                editor.HandleKey(decoder.Feed(bytes[i]));
            at += take;
            break;
        case 1:
        case 2:
        case 3:
        case 4: {
            MemReadStream in(bytes, bytes + take);
            Helmdesk::RemoteText text;
            if (text.Deserialize(in, static_cast<ISerializable::serial_size_t>(take))) {
                QV_FUZZ_CHECK(Helmdesk::RemoteText::IsValid(text));
                if (tag == 1)
                    session.OnCompletion(text);
                else if (tag == 2)
                    session.OnErrorText(text);
                else if (tag == 3)
                    session.OnPromptPath(text);
                else
                    session.OnOutputText(text);
            } else {
                session.OnDeserializationFailed(tag, "localhost:10250");
            }
            at += take;
            break;
        }
        case 5:
            session.OnSignal(static_cast<std::uint32_t>(n));
            break;
        case 6:
            session.OnConnectionEvent(static_cast<std::uint32_t>(n), "localhost:10250");
            break;
        default:
            link.open = !link.open;
            break;
        }
    }
    return 0;
}
