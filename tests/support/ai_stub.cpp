// ai_stub.cpp - stands in for the AI player program in the AI process tests.
//
// Each start appends one record to "ai_stub.txt" in its current folder: a line "start" + its
// process id, a line "arg " + each argument (its own name first), and "env aiAccessToken=" +
// the variable's value or a line "env none". Then it sleeps until a signal ends it, or ends by
// itself after 30 seconds, so a failed test leaves nothing running.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    {
        std::ofstream out("ai_stub.txt", std::ios::app);
        out << "start " << ::getpid() << '\n';
        for (int i = 0; i < argc; ++i)
            out << "arg " << argv[i] << '\n';
        const char* token = std::getenv("aiAccessToken");
        if (token)
            out << "env aiAccessToken=" << token << '\n';
        else
            out << "env none\n";
    }
    for (int i = 0; i < 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
