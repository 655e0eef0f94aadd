// main.cpp - the client program: the composition root first, then the start-up, the main loop
// and the shutdown inside one exception guard.
#include <exception>
#include <typeinfo>

#include "client/compose.h"
#include "client/startup.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/general/system.h"
#include "include/string/str_class.h"

// Installs the program's hooks, then hands the arguments to Client::Run, whose result becomes the
// exit code. Compose comes before the try block, so the fatal handler it installs is in place when
// a catch clause reports. An exception that leaves Run ends the program with -1.
int main(int argc, char** argv)
{
    Client::Compose();
    try {
        return Client::Run(argc, argv);
    } catch (const Except::Exception& e) {
        // When this returns false the exception goes unreported and just the exit code remains.
        if (!System::BeginAssertionReport())
            return -1;
        Except::ReportFatal(QV_HERE, StringTemplate<char>("Caught unhandled exception of type ") +
                                         e.GetTypePath().text + ":\n" + (e.Message() ? e.Message() : ""));
    } catch (const std::exception& e) {
        if (!System::BeginAssertionReport())
            return -1;
        Except::ReportFatal(QV_HERE, StringTemplate<char>("Caught unhandled exception of type ") + typeid(e).name() +
                                         ":\n" + e.what());
    } catch (...) {
        if (!System::BeginAssertionReport())
            return -1;
        Except::ReportFatal(QV_HERE, "Caught something...");
    }
    return -1;
}
