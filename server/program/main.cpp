// main.cpp - the server program: the composition root first, then the start-up and the main
// loop inside one exception guard.
#include <exception>

#include "include/except/assert.h"
#include "include/general/system.h"
#include "server/program/compose.h"
#include "server/program/startup.h"

int main(int argc, char** argv)
{
    Server::Compose();
    try {
        return Server::Run(argc, argv);
    } catch (const std::exception& e) {
        // Another fatal report is being made: it ends the process; this one is dropped.
        if (System::reportingAssertion.load())
            return 0;
        QV_FATAL(e.what());
    }
    return 0;
}
