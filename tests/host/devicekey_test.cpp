#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devicekey.h"

namespace {

nlohmann::json call(const std::string& request) {
    uint8_t* reply = nullptr;
    intptr_t len = -1;
    devicekey_call(reinterpret_cast<const uint8_t*>(request.data()), static_cast<intptr_t>(request.size()),
                   &reply, &len);
    EXPECT_NE(reply, nullptr);
    std::string text(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return nlohmann::json::parse(text);
}

TEST(DeviceKeyDoor, UnknownOperationIsABadRequest) {
    auto r = call(R"({"op":"Alert"})");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["code"], "bad_request");
    EXPECT_EQ(r["message"], "unknown op Alert");
}

TEST(DeviceKeyDoor, UndecodableRequestsFail) {
    for (const char* req : {"not json", "{}", R"({"op":5})", "[1]", ""}) {
        auto r = call(req);
        EXPECT_EQ(r["ok"], false) << req;
        EXPECT_EQ(r["code"], "failed") << req;
        EXPECT_TRUE(r["message"].is_string()) << req;
    }
}

TEST(DeviceKeyDoor, FreeTakesNull) { devicekey_free(nullptr); }

}  // namespace
