// Tests of the heap arrays: storage, assignment by strategy, and the serial forms.
#include <gtest/gtest.h>

#include "include/container/array.h"
#include "include/interface/mem_stream.h"
#include "include/string/str_class.h"

TEST(ArrayStorage, SizedArrayHoldsZeroedPlainElements)
{
    Array<unsigned int> a(3);
    ASSERT_EQ(a.Count(), 3u);
    for (unsigned v : a)
        EXPECT_EQ(v, 0u);
}
