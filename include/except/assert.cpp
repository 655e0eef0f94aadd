// assert.cpp - building assertion texts.
#include "include/except/assert.h"

namespace Except::Detail {

// Builds the messages of failed checks and passes them to ReportFatal with the code location. The
// check macros evaluate these calls only after a check has failed and the report is claimed, so a
// passing check builds no text.
void ReportText(const TCodeLocation& where, const char* text)
{
    ReportFatal(where, text);
}

void Report(const TCodeLocation& where, const StringTemplate<char>& text)
{
    ReportFatal(where, text);
}

// For a < b with values 5 and 3: "(a)<(b) (with a='5' and b='3') evaluates to false".
StringTemplate<char> ComparisonText(const char* a, const char* op, const char* b,
                                    const StringTemplate<char>& va, const StringTemplate<char>& vb)
{
    StringTemplate<char> s("(");
    s.Append(a);
    s.Append(")");
    s.Append(op);
    s.Append("(");
    s.Append(b);
    s.Append(") (with ");
    s.Append(a);
    s.Append("='");
    s += va;
    s.Append("' and ");
    s.Append(b);
    s.Append("='");
    s += vb;
    s.Append("') evaluates to false");
    return s;
}

// The caller's ending closes the sentence, so one builder serves both the false and the NULL
// checks.
StringTemplate<char> WithValueText(const char* expr, const char* valueExpr,
                                   const StringTemplate<char>& value, const char* ending)
{
    StringTemplate<char> s(expr);
    s.Append(" (with ");
    s.Append(valueExpr);
    s.Append("='");
    s += value;
    s.Append("') ");
    s.Append(ending);
    return s;
}

} // namespace Except::Detail
