// assert.h - checks for programming errors, reported once through the fatal-error handler.
//
// A failed check claims the process's one fatal report, builds a text naming the expression
// (and, for comparisons, both operands with their values) and ends the process. When another
// thread is already reporting, the failing thread waits for the end instead of running on.
//
//   QV_ASSERT(cond)                 "[cond] evaluates to false"
//   QV_ASSERT_NOT_NULL(p)           "[p] evaluates to NULL"
//   QV_ASSERT_NULL(p)               "[p] evaluates to not NULL"
//   QV_ASSERT1(cond, v)             "cond (with v='<v>') evaluates to false"
//   QV_ASSERT_NOT_NULL1(p, v)       "p (with v='<v>') evaluates to NULL"
//   QV_ASSERT_LT(a, b) (EQ NE LE GT GE)
//                                   "(a)<(b) (with a='<a>' and b='<b>') evaluates to false"
//   QV_FATAL(text)                  the text itself, without a test
#pragma once

#include "include/except/code_location.h"
#include "include/except/fatal.h"

namespace Except::Detail {

/// Reports a fixed text at the site; a no-op unless the caller holds the report claim.
void ReportText(const TCodeLocation& where, const char* text);

/// The value part of an assertion text, built with the string constructors (defined with them).
template <class T> StringTemplate<char> ValueText(const T& value);

StringTemplate<char> ComparisonText(const char* a, const char* op, const char* b,
                                    const StringTemplate<char>& va, const StringTemplate<char>& vb);
StringTemplate<char> WithValueText(const char* expr, const char* valueExpr,
                                   const StringTemplate<char>& value, const char* ending);
void Report(const TCodeLocation& where, const StringTemplate<char>& text);

} // namespace Except::Detail

#define QV_DETAIL_CHECK(ok, build_and_report)                     \
    do {                                                          \
        if (!(ok)) {                                              \
            if (::System::BeginAssertionReport()) {               \
                build_and_report;                                 \
            } else {                                              \
                ::Except::OnReportNotClaimed();                   \
            }                                                     \
        }                                                         \
    } while (0)

#define QV_ASSERT(cond) \
    QV_DETAIL_CHECK(static_cast<bool>(cond), ::Except::Detail::ReportText(QV_HERE, "[" #cond "] evaluates to false"))
#define QV_ASSERT_NOT_NULL(p) \
    QV_DETAIL_CHECK((p) != nullptr, ::Except::Detail::ReportText(QV_HERE, "[" #p "] evaluates to NULL"))
#define QV_ASSERT_NULL(p) \
    QV_DETAIL_CHECK((p) == nullptr, ::Except::Detail::ReportText(QV_HERE, "[" #p "] evaluates to not NULL"))
#define QV_ASSERT1(cond, v)                                                                  \
    QV_DETAIL_CHECK(static_cast<bool>(cond),                                               \
                    ::Except::Detail::Report(QV_HERE, ::Except::Detail::WithValueText(       \
                        #cond, #v, ::Except::Detail::ValueText(v), "evaluates to false")))
#define QV_ASSERT_NOT_NULL1(p, v)                                                            \
    QV_DETAIL_CHECK((p) != nullptr,                                                        \
                    ::Except::Detail::Report(QV_HERE, ::Except::Detail::WithValueText(       \
                        #p, #v, ::Except::Detail::ValueText(v), "evaluates to NULL")))
#define QV_DETAIL_COMPARE(a, op, b)                                                          \
    do {                                                                                     \
        const auto& qv_a_ = (a);                                                             \
        const auto& qv_b_ = (b);                                                             \
        QV_DETAIL_CHECK(qv_a_ op qv_b_,                                                      \
                        ::Except::Detail::Report(QV_HERE, ::Except::Detail::ComparisonText(  \
                            #a, #op, #b, ::Except::Detail::ValueText(qv_a_),                 \
                            ::Except::Detail::ValueText(qv_b_))));                           \
    } while (0)
#define QV_ASSERT_EQ(a, b) QV_DETAIL_COMPARE(a, ==, b)
#define QV_ASSERT_NE(a, b) QV_DETAIL_COMPARE(a, !=, b)
#define QV_ASSERT_LT(a, b) QV_DETAIL_COMPARE(a, <, b)
#define QV_ASSERT_LE(a, b) QV_DETAIL_COMPARE(a, <=, b)
#define QV_ASSERT_GT(a, b) QV_DETAIL_COMPARE(a, >, b)
#define QV_ASSERT_GE(a, b) QV_DETAIL_COMPARE(a, >=, b)
#define QV_FATAL(text) QV_DETAIL_CHECK(false, ::Except::Detail::ReportText(QV_HERE, text))

// The value texts need the complete string class; it includes this header first.
#include "include/string/str_class.h"
