// main.cpp - ai_seat: seats an AI player in a running game on loopback (see seat.h).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_signal.h"
#include "tools/ai_seat/seat.h"
#include "tools/ai_seat/tokenFile.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that only the seat's signal thread takes them.
    if (!Platform::BlockConsoleSignals()) {
        std::fprintf(stderr, "ai_seat: unable to block the console signals\n");
        return 1;
    }
    Seat::Options options;
    std::string error;
    if (!Seat::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "ai_seat: %s\n%s", error.c_str(), Seat::Usage().c_str());
        return 1;
    }
    if (options.help) {
        std::fputs(Seat::Usage().c_str(), stdout);
        return 0;
    }
    CryptographicID token;
    std::unique_ptr<Seat::FactionHold> hold;
    if (!Seat::JoinWithTokenFile(options, token, error, &hold)) {
        std::fprintf(stderr, "ai_seat: %s\n", error.c_str());
        return 1;
    }
    std::printf("ai_seat: %s; starting %s\n", options.rejoin ? "rejoined its faction" : "joined as a new faction",
                options.vantor.c_str());
    std::fflush(stdout);
    const int status = Seat::RunClient(options, token, error, std::move(hold));
    if (!error.empty())
        std::fprintf(stderr, "ai_seat: %s\n", error.c_str());
    Platform::EndProcess(status);
}
