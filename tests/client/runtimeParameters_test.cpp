// runtimeParameters_test.cpp - the command line's pairs and the three parameters: one table of
// command lines (accepted or the error text, the flags and the address), the address lines of
// the log, and the AI access token, which no text ever shows.
#include "client/runtimeParameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "include/except/exception.h"
#include "include/string/conversion.h"
#include "support/client/clientFixture.h"

namespace {

using ClientTest::ClientFixture;

/// The error text of applying the line, or none when it was accepted.
std::optional<std::string> Apply(const std::string& line)
{
    // Only a ParameterFault counts as a refusal. Any other exception leaves the helper and fails
    // the calling test instead of being compared as an error text.
    try {
        Client::ApplyCommandLine(StringTemplate<char>(line.c_str(), line.size()));
        return std::nullopt;
    } catch (const Except::Program::ParameterFault& fault) {
        // A null message becomes an empty string, since building a std::string from null is
        // undefined. The optional still holds a value, so the line counts as refused.
        return std::string(fault.Message() ? fault.Message() : "");
    }
}

// For a row with an error text only that text is compared. The flag and the address are read for
// accepted rows alone.
struct LineCase {
    const char* line;
    const char* error; ///< null: accepted
    bool udpListen;
    const char* address;
};

using CommandLineTest = ClientFixture;

TEST_F(CommandLineTest, LinesAreAcceptedOrRefusedWithTheirTexts)
{
    const std::string syntax = "Configuration syntax violation: ";
    // Repeated '=' signs directly after a name count as one, so `udpListen==false` sets false, but
    // in `udpListen=true=false` the second sign follows a finished pair and lacks a name. A quoted
    // '=' belongs to the value. Port 4294977543 is 2^32 + 10247, which would pass as port 10247 if
    // it were cut to 32 bits.
    const LineCase cases[] = {
        {"", nullptr, true, ""},
        {" serverURL=localhost udpListen=false", nullptr, false, "localhost"},
        {" serverURL = 'localhost:10250'", nullptr, true, "localhost:10250"},
        {" serverURL=\"a\\\"b\"", nullptr, true, "a\"b"},
        {" udpListen==false", nullptr, false, ""},
        {" udpListen=no", nullptr, false, ""},
        {" udpListen=0", nullptr, false, ""},
        {" udpListen=true=false", "Missing parameter name before '='", true, ""},
        {" =true", "Missing parameter name before '='", true, ""},
        {" udpListen =", "Missing parameter value for 'udpListen'", true, ""},
        {" serverURL=", "Missing parameter value for 'serverURL'", true, ""},
        {" udpListen=false serverURL=", "Missing parameter value for 'serverURL'", false, ""},
        {" serverURL==", "Missing parameter value for 'serverURL'", true, ""},
        {" serverURL='x='", nullptr, true, "x="},
        {" udpListen", "Missing '=' and parameter value for 'udpListen'", true, ""},
        {" udpListen serverURL=x", "Found multiple tokens ('udpListen' and 'serverURL') without intermediate '='", true, ""},
        {" serverURL='localhost", "Unable to parse parameter line ' serverURL='localhost' (missing closing quotes perhaps?)",
         true, ""},
        {" udpListen=maybe", "While parsing `udpListen`='maybe': Unable to parse udpListen='maybe' to bool", true, ""},
        {" foo=1", "While parsing `foo`='1': `foo` is not a recognized runtime parameter", true, ""},
        {" serverURL=h:4294977543",
         "While parsing `serverURL`='h:4294977543': Unable to parse port component '4294977543' of 'h:4294977543'", true,
         ""},
    };
    for (const LineCase& c : cases) {
        // The parameters are global, so each row has to start from the defaults. The second row
        // sets udpListen to false and the third expects true without naming it.
        ResetState();
        const std::optional<std::string> error = Apply(c.line);
        if (c.error) {
            // Faults in the line's form carry the common prefix, while faults in a single pair
            // start with "While parsing" and stand without it. So ` =true` expects "Configuration
            // syntax violation: Missing parameter name before '='".
            const bool syntaxText = std::string(c.error).rfind("While parsing", 0) != 0;
            EXPECT_EQ(error.value_or("(accepted)"), (syntaxText ? syntax : "") + c.error) << c.line;
            continue;
        }
        EXPECT_FALSE(error) << c.line << ": " << error.value_or("");
        EXPECT_EQ(Client::Runtime().udpListen, c.udpListen) << c.line;
        EXPECT_EQ(std::string(Client::Runtime().serverAddress.ToString().c_str()), c.address) << c.line;
        EXPECT_FALSE(Client::Runtime().ai) << c.line;
    }
}

TEST_F(CommandLineTest, TheAddressLineShowsThePortOnlyWhenItIsNotTheDefault)
{
    ASSERT_FALSE(Apply(" serverURL=myhost"));
    EXPECT_EQ(Client::Runtime().serverAddress.port, 10247);
    ASSERT_FALSE(Apply(" serverURL=myhost:10250"));
    // No reset lies between the two lines, so the log holds both in order: two records per line,
    // the raw setting first and the resulting address second.
    EXPECT_THAT(TextsOf("Common"),
                testing::ElementsAre("Setting `serverURL` = 'myhost'", "Server address set to myhost",
                                     "Setting `serverURL` = 'myhost:10250'", "Server address set to myhost:10250"));
}

TEST_F(CommandLineTest, ATokenOf64DigitsMakesTheClientTheAIAndIsNeverShown)
{
    std::string hex;
    // Gives c0c1c2 up to cf, twice: 32 bytes, 64 digits. Neighbouring bytes differ, so the
    // conversion back to text below would show bytes stored in the wrong order.
    for (int i = 0; i < 32; ++i)
        hex += "c" + std::string(1, "0123456789abcdef"[i % 16]);
    ASSERT_FALSE(Apply(" aiAccessToken=" + hex + " udpListen=false"));
    EXPECT_TRUE(Client::Runtime().ai);
    EXPECT_EQ(std::string(Bin2Str<32>(Client::Runtime().token.bytes).c_str()), hex);
    EXPECT_THAT(Texts(), testing::Contains("Setting `aiAccessToken` = '<token>'"));
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find(hex), std::string::npos) << text;
}

TEST_F(CommandLineTest, ARefusedTokenShowsNoDigitInAnyText)
{
    // One run of 16 digits stands here four times, so any leaked stretch of 31 or more digits
    // contains that run, wherever it was cut from the token.
    const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Three values of a wrong length or with a letter that is no hex digit, two with an open
    // quote, and one without '='. The last three matter because those syntax errors normally quote
    // the whole line or both neighbouring words, as the table above shows for serverURL.
    const std::string lines[] = {
        " aiAccessToken=" + digits.substr(0, 63),
        " aiAccessToken=" + digits + "0",
        " aiAccessToken=" + digits.substr(0, 63) + "z",
        " aiAccessToken='" + digits + " udpListen=false",
        " aiAccessToken = \"" + digits,
        " aiAccessToken " + digits,
    };
    for (const std::string& line : lines) {
        ResetState();
        const std::optional<std::string> error = Apply(line);
        ASSERT_TRUE(error) << line;
        // 16 digits in a row would be a part of the token.
        EXPECT_EQ(error->find(digits.substr(0, 16)), std::string::npos) << *error;
        EXPECT_EQ(error->find(digits.substr(16, 16)), std::string::npos) << *error;
        // The placeholder must stand in the text, so an error that merely leaves the value out
        // fails as well.
        EXPECT_NE(error->find("<token>"), std::string::npos) << *error;
        for (const std::string& text : Texts())
            EXPECT_EQ(text.find(digits.substr(0, 16)), std::string::npos) << text;
    }
    ResetState();
    EXPECT_EQ(Apply(" aiAccessToken=" + digits.substr(0, 63)).value_or(""),
              "While parsing `aiAccessToken`='<token>': Invalid length (63). Expected 64 characters");
}

TEST(EnvironmentToken, IsTakenOutOfTheEnvironmentOnceRead)
{
    ::setenv("aiAccessToken", "abc", 1);
    EXPECT_EQ(Client::TakeEnvironmentToken().value_or(""), "abc");
    EXPECT_EQ(std::getenv("aiAccessToken"), nullptr);
    // The first call removed the variable, so a second call finds nothing and returns no value
    // rather than an empty one.
    EXPECT_FALSE(Client::TakeEnvironmentToken());
}

/// The start-up environment as the kernel shows it.
std::string StartUpEnvironment()
{
    // The entries are separated by zero bytes, so the content is read as raw bytes to the end and
    // not by lines or as a C string.
    std::ifstream in("/proc/self/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EnvironmentToken, LeavesNoTraceInTheStartUpEnvironment)
{
    // The token must be in the environment the process starts with, which setenv does not
    // change: the check runs in a fresh run of this program given the variable at its start.
    const std::string token = "7092aa11bb22cc33dd44ee55ff66007092aa11bb22cc33dd44ee55ff660077";
    // The threadsafe style runs the program anew for the death test, so a variable set here
    // becomes part of the child's start-up environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child the variable is already there and must stay untouched: setting it again would
    // make getenv find a new copy instead of the start-up text.
    if (!std::getenv("aiAccessToken"))
        ::setenv("aiAccessToken", token.c_str(), 1);
    // `before` proves that the token was there to be wiped, without which the check would mean
    // nothing. Any failure exits with 1 to 8, telling the three flags apart: a token taken but
    // still visible gives 1 + 1 + 2 + 4 = 8.
    EXPECT_EXIT(
        {
            const bool before = StartUpEnvironment().find(token) != std::string::npos;
            const bool taken = Client::TakeEnvironmentToken().value_or("") == token;
            const bool after = StartUpEnvironment().find(token.substr(0, 16)) != std::string::npos;
            std::_Exit(before && taken && !after ? 0 : 1 + before + 2 * taken + 4 * after);
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv("aiAccessToken");
}

TEST(CommandLineText, ArgumentsAreJoinedEachAfterOneBlankAndWidenedByteByByte)
{
    // The byte e9 must become U+00E9. Decoding it as UTF-8 would reject it, and widening it as a
    // signed char would give U+FFE9.
    char a0[] = "vantor", a1[] = "serverURL=h", a2[] = "\xe9=1";
    char* argv[] = {a0, a1, a2};
    const StringTemplate<char16_t> line = Client::BuildCommandLine(3, argv);
    // The program's own name is left out, and the blank before the first argument is why the lines
    // in these tests begin with one.
    EXPECT_EQ(std::u16string(line.data, line.length), std::u16string(u" serverURL=h \u00e9=1"));
    EXPECT_EQ(Client::BuildCommandLine(1, argv).length, 0u);
}

} // namespace
