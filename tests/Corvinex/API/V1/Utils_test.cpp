#include "Corvinex/API/V1/Utils.h"

#include <gtest/gtest.h>

using namespace Corvinex::API::V1;

TEST(APIUtils, MetadataSetters) {
    ApiCallMetadata m;
    EXPECT_FALSE(m.ok());
    Utils::set_metadata_ok(m);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.result, Velora::Value(Utils::METADATA_OK_RESULT));
    EXPECT_EQ(m.reason, Velora::Value("OK"));
    Utils::set_metadata_not_ok(m, "it broke");
    EXPECT_FALSE(m.ok());
    EXPECT_TRUE(m.result.is_int());
    EXPECT_EQ(m.result, Velora::Value(0));
    EXPECT_EQ(m.to_map().get("reason"), Velora::Value("it broke"));
}
