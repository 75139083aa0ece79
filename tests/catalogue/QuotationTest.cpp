#include <gtest/gtest.h>
TEST(XQuotationTest, Y) { SUCCEED(); }
